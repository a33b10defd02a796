#include "common/program_folder.h"

#include <QCoreApplication>

namespace miravel {

namespace {
QString& Override() {
    static QString folder;
    return folder;
}
}  // namespace

QString Program_Folder() {
    if (!Override().isEmpty()) return Override();
    return QCoreApplication::applicationDirPath();
}

QString In_Program_Folder(const QString& name) { return Program_Folder() + u'/' + name; }

QString Writable_Program_Folder() { return Program_Folder(); }

void Set_Program_Folder_For_Tests(const QString& folder) { Override() = folder; }

}  // namespace miravel
