#include "common/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "platform/folders.h"

namespace miravel {

namespace {
QString& Override() {
    static QString folder;
    return folder;
}

bool Is_System_Folder(const QString& folder) {
    // The system's programs live under /usr; what is written there outlives the package that
    // put the program there, so no user (root included) writes next to such a program.
    return folder == QLatin1String("/usr") || folder.startsWith(QLatin1String("/usr/"));
}
}  // namespace

QString Program_Folder() {
    if (!Override().isEmpty()) return Override();
    return QCoreApplication::applicationDirPath();
}

QString In_Program_Folder(const QString& name) { return Program_Folder() + u'/' + name; }

QString Writable_Program_Folder() {
    const QString folder = Program_Folder();
    // A folder that does not exist is left as it is: the writes there fail as they would anyway.
    if (!Is_System_Folder(folder) &&
        (!QFileInfo(folder).isDir() || platform::User_Can_Write(folder)))
        return folder;
    // A system-wide install: the user's own folder for the program takes the files it writes.
    const QString own = platform::User_Program_Folder();
    QDir().mkpath(own);
    return own;
}

void Set_Program_Folder_For_Tests(const QString& folder) { Override() = folder; }

}  // namespace miravel
