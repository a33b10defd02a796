/*
 * Converts paths between QString and the native encoding, and writes files so that a failure part
 * way does not leave half the new bytes in place. Appending writes to the file itself and cuts it
 * back to its earlier size on failure; replacing fills a temporary file and renames it over the
 * target. Both keep the first error in `failure`, close the descriptor, and only then throw.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "common/errors.h"
#include "platform/files.h"
#include "platform/system_errors.h"

namespace miravel::platform {

QByteArray Native_Name(const QString& path) { return QFile::encodeName(path); }

QString Display_Name(const QByteArray& native_name) { return QFile::decodeName(native_name); }

QByteArray File_Version(const QString& path) {
    // The std::string argument selects the overload for native names, not this function again.
    return QByteArray::fromStdString(File_Version(QFile::encodeName(path).toStdString()));
}

void Append_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                           std::source_location where) {
    // Non-blocking, so that a FIFO without a reader fails instead of holding the caller.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) throw Miravel_Error(Error_From_Errno(errno), where);
    struct stat info {};
    // Only a regular file has a size to go back to; a FIFO or a device takes the bytes for good.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    int failure = 0;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of nothing sets no errno, so it is reported as a full disk; going on would
            // loop forever.
            failure = written < 0 ? errno : ENOSPC;
            break;
        }
        done += written;
    }
    // If a 100-byte file took 40 more bytes before the disk filled up, it is cut back to 100.
    if (failure != 0 && regular && done > 0) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, info.st_size);
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) throw Miravel_Error(Error_From_Errno(failure), where);
}

void Replace_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                            std::source_location where) {
    const QFileInfo info(path);
    // Appending to nothing is all or nothing already.
    if (!info.exists() && !info.isSymLink()) return Append_All_Or_Nothing(path, bytes, where);
    // Through a link its target is replaced, as appending writes to it.
    const QByteArray name = QFile::encodeName(info.isSymLink() ? info.canonicalFilePath() : path);
    struct stat status {};
    // A link whose target is missing has an empty canonical path, reported as ENOENT.
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0)
        throw Miravel_Error(Error_From_Errno(name.isEmpty() ? ENOENT : errno), where);
    if (!S_ISREG(status.st_mode)) throw Miravel_Error(Err_Path_File_Access, where);
    // Renaming needs rights on the folder only, so without this test a read-only file would be
    // replaced.
    if (::access(name.constData(), W_OK) != 0) throw Miravel_Error(Error_From_Errno(errno), where);
    // In the target's own folder, so that the rename stays within one file system. mkostemp writes
    // the chosen name over the X's.
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw Miravel_Error(Error_From_Errno(errno), where);
    // mkostemp creates the file for its owner alone. The mask drops the file type: 0100644 becomes
    // 0644.
    int failure = ::fchmod(fd, status.st_mode & 07777) == 0 ? 0 : errno;
    qsizetype done = 0;
    while (failure == 0 && done < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) failure = written < 0 ? errno : ENOSPC;
        else done += written;
    }
    // A full disk may show only when the data reaches it: before the new file takes the place.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    // Reached only with all bytes written, flushed and closed; until here the target is untouched.
    if (failure == 0 && ::rename(temporary.constData(), name.constData()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.constData());
        throw Miravel_Error(Error_From_Errno(failure), where);
    }
}

}  // namespace miravel::platform
