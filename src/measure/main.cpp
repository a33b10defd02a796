// miravel-measure: measures image files from the command line, without any display.

#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <atomic>
#include <vector>

#include "measure/measure_cli.h"

namespace {

std::atomic<bool> Stop_Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void On_Stop_Signal(int) {
    // A second interrupt does not wait for the files being measured.
    if (Stop_Requested.exchange(true)) ::_exit(130);
}

bool Write_Text(int fd, const QByteArray& bytes) {
    return ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = On_Stop_Signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // The arguments' own bytes: a file name need not be valid text.
    std::vector<QByteArray> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    QCoreApplication app(argc, argv);
    // The image readers' own warnings would clutter standard error, which carries one line per
    // failed file; QT_LOGGING_RULES can still bring them back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    using namespace miravel::measure;
    const Parsed parsed = Parse_Arguments(args);
    if (!parsed.error.isEmpty()) {
        Write_Text(STDERR_FILENO,
                   ("miravel-measure: " + parsed.error + u'\n' + Usage_Text() +
                    QStringLiteral("Подробнее: miravel-measure --help\n"))
                       .toLocal8Bit());
        return 2;
    }
    if (parsed.options.help) return Write_Text(STDOUT_FILENO, Help_Text().toLocal8Bit()) ? 0 : 1;
    if (parsed.options.version) return Write_Text(STDOUT_FILENO, Version_Text()) ? 0 : 1;
    return Run(parsed.options, Stop_Requested);
}
