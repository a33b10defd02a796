// The reader of the other formats as a module of its own: what Qt needs set before the first
// read in a program that has no QCoreApplication (miravel-measure).

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QString>

#include "platform/module_library.h"

namespace {

struct Prepare_Qt {
    Prepare_Qt() {
        // Without an application object Qt reads no qt.conf, so it would not find the image
        // readers' plugins shipped next to the program (Windows): they are pointed at here.
        const std::string plugins = miravel::platform::In_Program_File_Folder("plugins");
        if (!plugins.empty()) QCoreApplication::addLibraryPath(QString::fromUtf8(plugins));
        // The image readers' own warnings would clutter standard error, which carries one line
        // per failed file; QT_LOGGING_RULES can still bring them back.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    }
};

const Prepare_Qt Prepared;

}  // namespace
