#include "platform/folders.h"

#include <unistd.h>

#include <QDir>
#include <QFile>

namespace miravel::platform {

bool User_Can_Write(const QString& folder) {
    // access() asks the kernel with the real user's rights, read-only mounts included.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

QString User_Program_Folder() {
    // The XDG rules take only an absolute XDG_CONFIG_HOME and ignore any other value; Qt would
    // take a relative one against the working folder of the moment.
    const QString configured = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    const QString config = configured.startsWith(u'/') ? configured
                                                        : QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Miravel");
}

}  // namespace miravel::platform
