/*
 * Lists folders, stamps file versions and reads regular files through POSIX calls on the name's
 * own bytes. Regular_Files and Sub_Folders share one directory walk and differ only in the test
 * they pass to it. Input_File checks the name, opens it and checks the descriptor again; reading,
 * rewinding and versions then work on that descriptor, whatever happens to the name. Failures to
 * list, open or read throw Miravel_Error, while the version functions answer with an empty string.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.h"
#include "common/text.h"
#include "platform/native_files.h"
#include "platform/system_errors.h"

namespace miravel::platform {

std::u16string Name_Text(std::string_view native_name) { return Utf16_Of(native_name); }

std::string Shown_Name(std::string_view native_name) { return Valid_Utf8(native_name); }

bool Is_Folder(const std::string& native_name) {
    struct stat info {};
    return ::stat(native_name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// Every name of the folder but "." and "..", with the folder's descriptor for a closer look;
// `keep` says whether the name is wanted.
std::vector<std::string> Folder_Entries(
    const std::string& native_folder,
    const std::function<bool(int folder_fd, const dirent& entry)>& keep, std::source_location where) {
    DIR* dir = ::opendir(native_folder.c_str());
    if (dir == nullptr) throw Miravel_Error(Error_From_Errno(errno), where);
    std::vector<std::string> names;
    int failure = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart. It is
        // cleared before each call because `keep` may have left an error there.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            // Kept aside because closedir may change errno.
            failure = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !keep(::dirfd(dir), *entry)) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    if (failure != 0) throw Miravel_Error(Error_From_Errno(failure), where);
    return names;
}

std::string Version_Of(const struct stat& info) {
    // Seven 64-bit numbers taken as 56 raw bytes: good for comparing, not for showing. Device and
    // inode reveal a replacement, and the change time reveals a rewrite whose modification time
    // was set back.
    const std::int64_t fields[] = {std::int64_t(info.st_dev),  std::int64_t(info.st_ino),
                                   std::int64_t(info.st_size), info.st_mtim.tv_sec,
                                   info.st_mtim.tv_nsec,       info.st_ctim.tv_sec,
                                   info.st_ctim.tv_nsec};
    return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

}  // namespace

std::string File_Version(const std::string& native_name) {
    struct stat info {};
    if (::stat(native_name.c_str(), &info) != 0) return {};
    return Version_Of(info);
}

std::vector<std::string> Regular_Files(const std::string& native_folder,
                                       const std::function<bool(const std::string&)>& wanted,
                                       std::source_location where) {
    return Folder_Entries(native_folder, [&wanted](int folder_fd, const dirent& entry) {
        if (!wanted(std::string(entry.d_name))) return false;
        struct stat info {};
        // Follows links: a link to a regular file counts, FIFOs and devices never do.
        return ::fstatat(folder_fd, entry.d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }, where);
}

std::vector<std::string> Sub_Folders(const std::string& native_folder, std::source_location where) {
    return Folder_Entries(native_folder, [](int folder_fd, const dirent& entry) {
        // d_type spares a look at entries known to be something else; some file systems leave it
        // DT_UNKNOWN, and then fstatat alone decides.
        if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return false;
        struct stat info {};
        // The link itself, not what it leads to: a link to a folder is no sub-folder.
        return ::fstatat(folder_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(info.st_mode);
    }, where);
}

std::string Input_File::Version() const {
    struct stat info {};
    if (::fstat(int(handle_), &info) != 0) return {};
    return Version_Of(info);
}

std::string Input_File::Contents_Version() const {
    struct stat info {};
    if (::fstat(int(handle_), &info) != 0) return {};
    // Zeroed, not dropped, so the result keeps its length but should be compared only with another
    // Contents_Version.
    info.st_ctim = {};
    return Version_Of(info);
}

Input_File::Input_File(const std::string& native_name, std::source_location where)
    : handle_(-1), size_(0) {
    struct stat info {};
    // Look before opening: opening some devices already does something.
    if (::stat(native_name.c_str(), &info) != 0)
        throw Miravel_Error(Error_From_Errno(errno), where);
    if (!S_ISREG(info.st_mode)) throw Miravel_Error(Err_Path_File_Access, where);
    // Non-blocking, so a FIFO swapped in after the look cannot stall the caller.
    const int fd = ::open(native_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Miravel_Error(Error_From_Errno(errno), where);
    handle_ = fd;
    // The name may lead to another file since the first look, so type and size are taken from the
    // descriptor itself. The destructor does not run when a constructor throws, so each failure
    // from here on closes it first.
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
        // May be fewer bytes than asked for even before the end; for a length above 0, only 0
        // means the end. A read interrupted by a signal is tried again.
        if (got >= 0) return got;
        if (errno != EINTR) throw Miravel_Error(Error_From_Errno(errno), where);
    }
}

void Input_File::Rewind(std::source_location where) {
    if (::lseek(int(handle_), 0, SEEK_SET) != 0)
        throw Miravel_Error(Error_From_Errno(errno), where);
}

}  // namespace miravel::platform
