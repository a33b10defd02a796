#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "platform/settings_file.h"

namespace miravel::platform {

bool May_Replace_Settings_File(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0) return errno == ENOENT;
    if (!S_ISREG(status.st_mode)) return false;
    // The write bits, not only the kernel's answer: root may write anything.
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::access(name.constData(), W_OK) == 0;
}

bool Take_Owner_And_Mode(const QString& path, QFileDevice& out) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return false;
    const int fd = out.handle();
    if (fd < 0) return false;
    // The owner first: changing it may clear the set-id bits that the mode then puts back.
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != status.st_uid || now.st_gid != status.st_gid) &&
        ::fchown(fd, status.st_uid, status.st_gid) != 0)
        return false;
    return ::fchmod(fd, status.st_mode & 07777) == 0;
}

}  // namespace miravel::platform
