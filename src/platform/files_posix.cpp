#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "common/errors.h"
#include "platform/files.h"

namespace miravel::platform {

QByteArray Native_Name(const QString& path) { return QFile::encodeName(path); }

QString Display_Name(const QByteArray& native_name) { return QFile::decodeName(native_name); }

bool Is_Folder(const QByteArray& native_name) {
    struct stat info {};
    return ::stat(native_name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// Every name of the folder but "." and "..", with the folder's descriptor for a closer look;
// `keep` says whether the name is wanted.
std::vector<QByteArray> Folder_Entries(
    const QByteArray& native_folder,
    const std::function<bool(int folder_fd, const dirent& entry)>& keep, std::source_location where) {
    DIR* dir = ::opendir(native_folder.constData());
    if (dir == nullptr) throw Miravel_Error(Error_From_Errno(errno), where);
    std::vector<QByteArray> names;
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || !keep(::dirfd(dir), *entry)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    if (failure != 0) throw Miravel_Error(Error_From_Errno(failure), where);
    return names;
}

QByteArray Version_Of(const struct stat& info) {
    const std::int64_t fields[] = {std::int64_t(info.st_dev),  std::int64_t(info.st_ino),
                                   std::int64_t(info.st_size), info.st_mtim.tv_sec,
                                   info.st_mtim.tv_nsec,       info.st_ctim.tv_sec,
                                   info.st_ctim.tv_nsec};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

}  // namespace

std::vector<QByteArray> Regular_Files(const QByteArray& native_folder,
                                      const std::function<bool(const QByteArray&)>& wanted,
                                      std::source_location where) {
    return Folder_Entries(native_folder, [&wanted](int folder_fd, const dirent& entry) {
        if (!wanted(QByteArray(entry.d_name))) return false;
        struct stat info {};
        // Follows links: a link to a regular file counts, FIFOs and devices never do.
        return ::fstatat(folder_fd, entry.d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }, where);
}

std::vector<QByteArray> Sub_Folders(const QByteArray& native_folder, std::source_location where) {
    return Folder_Entries(native_folder, [](int folder_fd, const dirent& entry) {
        if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return false;
        struct stat info {};
        // The link itself, not what it leads to: a link to a folder is no sub-folder.
        return ::fstatat(folder_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(info.st_mode);
    }, where);
}

QByteArray File_Version(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return Version_Of(info);
}

QByteArray Input_File::Version() const {
    struct stat info {};
    if (::fstat(int(handle_), &info) != 0) return {};
    return Version_Of(info);
}

Input_File::Input_File(const QByteArray& native_name, std::source_location where)
    : handle_(-1), size_(0) {
    struct stat info {};
    // Look before opening: opening some devices already does something.
    if (::stat(native_name.constData(), &info) != 0)
        throw Miravel_Error(Error_From_Errno(errno), where);
    if (!S_ISREG(info.st_mode)) throw Miravel_Error(Err_Path_File_Access, where);
    // Non-blocking, so a FIFO swapped in after the look cannot stall the caller.
    const int fd = ::open(native_name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Miravel_Error(Error_From_Errno(errno), where);
    handle_ = fd;
    if (::fstat(fd, &info) != 0) {
        const int failure = errno;
        ::close(fd);
        throw Miravel_Error(Error_From_Errno(failure), where);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Miravel_Error(Err_Path_File_Access, where);
    }
    size_ = info.st_size;
}

Input_File::~Input_File() { ::close(int(handle_)); }

std::int64_t Input_File::Read(char* data, std::int64_t length, std::source_location where) {
    for (;;) {
        const ssize_t got = ::read(int(handle_), data, std::size_t(length));
        if (got >= 0) return got;
        if (errno != EINTR) throw Miravel_Error(Error_From_Errno(errno), where);
    }
}

void Append_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                           std::source_location where) {
    // Non-blocking, so that a FIFO without a reader fails instead of holding the caller.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) throw Miravel_Error(Error_From_Errno(errno), where);
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    int failure = 0;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            failure = written < 0 ? errno : ENOSPC;
            break;
        }
        done += written;
    }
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
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0)
        throw Miravel_Error(Error_From_Errno(name.isEmpty() ? ENOENT : errno), where);
    if (!S_ISREG(status.st_mode)) throw Miravel_Error(Err_Path_File_Access, where);
    if (::access(name.constData(), W_OK) != 0) throw Miravel_Error(Error_From_Errno(errno), where);
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw Miravel_Error(Error_From_Errno(errno), where);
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
    if (failure == 0 && ::rename(temporary.constData(), name.constData()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.constData());
        throw Miravel_Error(Error_From_Errno(failure), where);
    }
}

}  // namespace miravel::platform
