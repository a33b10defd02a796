// miravel-measure: measures image files from the command line, without any display.

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <atomic>
#include <vector>

#include "measure/measure_cli.h"
#include "platform/console.h"

namespace {

std::atomic<bool> Stop_Requested{false};

bool Write_Text(miravel::platform::Stream stream, const QString& text) {
    return miravel::platform::Write_All(stream, miravel::platform::Output_Text(text)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    miravel::platform::Stop_On_Interrupt(Stop_Requested);
    // The arguments as native names: a file name need not be valid text.
    const std::vector<QByteArray> args = miravel::platform::Command_Line_Arguments(argc, argv);

    QCoreApplication app(argc, argv);
    // The image readers' own warnings would clutter standard error, which carries one line per
    // failed file; QT_LOGGING_RULES can still bring them back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    using namespace miravel::measure;
    const Parsed parsed = Parse_Arguments(args);
    if (!parsed.error.isEmpty()) {
        Write_Text(miravel::platform::Stream::Error,
                   "miravel-measure: " + parsed.error + u'\n' + Usage_Text() +
                       QStringLiteral("Подробнее: miravel-measure --help\n"));
        return 2;
    }
    using miravel::platform::Stream;
    if (parsed.options.help) return Write_Text(Stream::Output, Help_Text()) ? 0 : 1;
    if (parsed.options.version)
        return miravel::platform::Write_All(Stream::Output, Version_Text()) == 0 ? 0 : 1;
    return Run(parsed.options, Stop_Requested);
}
