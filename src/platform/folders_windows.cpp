#include "platform/folders.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace miravel::platform {

bool User_Can_Write(const QString& folder) {
    // Permission bits and attributes say little on Windows (a folder under Program Files is not
    // read-only, yet closed to the user): only creating a file there proves it can be done.
    QTemporaryFile probe(folder + QStringLiteral("/miravel-write-test-XXXXXX"));
    return probe.open();
}

QString User_Program_Folder() {
    wchar_t* path = nullptr;
    QString folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return folder + QStringLiteral("/Miravel");
}

}  // namespace miravel::platform
