// miravel-measure: measures image files from the command line, without any display.

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/worker_pool.h"
#include "measure/measure_cli.h"
#include "platform/console.h"
#include "platform/stop_signals.h"

namespace {

std::atomic<bool> Stop_Requested{false};

}  // namespace

int main(int argc, char** argv) {
    miravel::platform::Stop_On_Interrupt(Stop_Requested);
    // The arguments as native names: a file name need not be valid text.
    const std::vector<std::string> args = miravel::platform::Command_Line_Arguments(argc, argv);

    using namespace miravel::measure;
    using miravel::platform::Stream;
    using miravel::platform::Write_All;
    const Parsed parsed = Parse_Arguments(args, miravel::platform::Wildcard_Arguments(argc, argv));
    if (!parsed.error.empty()) {
        Write_All(Stream::Error, "miravel-measure: " + parsed.error + '\n' + Usage_Text() +
                                     "Подробнее: miravel-measure --help\n");
        miravel::platform::End_If_Stopped();
        return 2;
    }
    int status = 0;
    if (parsed.options.help) {
        status = Write_All(Stream::Output, Help_Text()) == 0 ? 0 : 1;
    } else if (parsed.options.version) {
        status = Write_All(Stream::Output, Version_Text()) == 0 ? 0 : 1;
    } else {
        status = Run(parsed.options, Stop_Requested);
    }
    // Where helper threads left running can keep the process from ending (Windows), they end
    // first: neither ending below waits for them.
    miravel::analysis::detail::End_Helper_Threads();
    // Everything is written by then, through the system's calls with no buffer in between. An
    // interrupt ends the program as the signal itself would, so that a shell loop around it
    // stops too.
    miravel::platform::End_If_Stopped();
    // Otherwise the process ends at once, without the static objects' destructors and the
    // libraries' finalisers (about 0.1 ms of a 1 MP picture's 6).
    std::_Exit(status);
}
