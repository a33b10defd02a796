#include <QFileDevice>
#include <QFileInfo>

#include "platform/settings_file.h"

namespace miravel::platform {

bool May_Replace_Settings_File(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isShortcut() || info.isJunction()) return false;
    if (!info.exists()) return true;
    // A read-only file has no write permission here.
    return info.isFile() && info.isWritable();
}

bool Take_Owner_And_Mode(const QString&, QFileDevice&) {
    // The replacement is made in the same folder and takes its rights from it, as the
    // system's own profile functions do; the save file keeps the read-only attribute.
    return true;
}

}  // namespace miravel::platform
