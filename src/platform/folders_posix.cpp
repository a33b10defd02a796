#include "platform/folders.h"

#include <unistd.h>

#include <QFile>
#include <QStandardPaths>

namespace miravel::platform {

bool User_Can_Write(const QString& folder) {
    // access() asks the kernel with the real user's rights, read-only mounts included.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

QString User_Program_Folder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Miravel");
}

}  // namespace miravel::platform
