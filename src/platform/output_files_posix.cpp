#include "platform/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/errors.h"
#include "platform/system_errors.h"

namespace miravel::platform {

namespace {

[[noreturn]] void Fail(int errno_value, std::source_location where) {
    throw Miravel_Error(Error_From_Errno(errno_value), where);
}

}  // namespace

std::string Working_Folder(std::source_location where) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) Fail(errno, where);
        buffer.resize(buffer.size() * 2);
    }
}

bool Is_Absolute_Name(std::string_view native_name) {
    return !native_name.empty() && native_name.front() == '/';
}

void Make_Folder(const std::string& native_name, std::source_location where) {
    if (::mkdir(native_name.c_str(), 0777) == 0) return;
    const int failure = errno;
    struct stat info {};
    if (failure == EEXIST && ::stat(native_name.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    Fail(failure == EEXIST ? ENOTDIR : failure, where);
}

bool Make_New_Folder(const std::string& native_name, std::source_location where) {
    if (::mkdir(native_name.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    Fail(errno, where);
}

Name_Kind Kind_Of(const std::string& native_name) {
    struct stat info {};
    if (::stat(native_name.c_str(), &info) != 0) return Name_Kind::Nothing;
    if (S_ISREG(info.st_mode)) return Name_Kind::File;
    if (S_ISDIR(info.st_mode)) return Name_Kind::Folder;
    return Name_Kind::Other;
}

std::string Final_Name(const std::string& native_name, std::source_location where) {
    struct stat info {};
    if (::lstat(native_name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return native_name;
    if (char* resolved = ::realpath(native_name.c_str(), nullptr)) {
        std::string name(resolved);
        std::free(resolved);
        return name;
    }
    // Something the system reaches through the link but that has no name of its own (a pipe
    // behind /proc/self/fd/1): the link, which the caller then finds to be no regular file.
    if (::stat(native_name.c_str(), &info) == 0) return native_name;
    if (errno != ENOENT) Fail(errno, where);  // a loop of links
    // A link to a name that is not there yet: the name it leads to, link by link (a new file is
    // made there, the link kept). Its folder may be missing too: then making the file fails as
    // for any missing folder.
    std::string name = native_name;
    std::vector<char> target(4096);
    for (int hop = 0; hop < 40; ++hop) {
        if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
        ssize_t length;
        while ((length = ::readlink(name.c_str(), target.data(), target.size())) >= 0 &&
               std::size_t(length) == target.size())
            target.resize(target.size() * 2);
        if (length < 0) Fail(errno, where);
        const std::string leads_to(target.data(), std::size_t(length));
        const std::size_t slash = name.rfind('/');
        name = (!leads_to.empty() && leads_to.front() == '/') || slash == std::string::npos
                   ? leads_to
                   : name.substr(0, slash + 1) + leads_to;
    }
    Fail(ELOOP, where);
}

Output_File::Output_File(const std::string& native_name, bool new_only, std::source_location where)
    : handle_(-1) {
    // Non-blocking: a FIFO put under the name is refused instead of waited on.
    const int fd = ::open(native_name.c_str(),
                          O_WRONLY | O_CREAT | (new_only ? O_EXCL : O_TRUNC) | O_CLOEXEC | O_NOCTTY |
                              O_NONBLOCK,
                          0666);
    // Made when missing: "no such file" can only mean its folder is missing.
    if (fd < 0) Fail(errno == ENOENT ? ENOTDIR : errno, where);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Miravel_Error(Err_Path_File_Access, where);
    }
    handle_ = fd;
}

Output_File::~Output_File() {
    if (handle_ >= 0) ::close(int(handle_));
}

void Output_File::Write(std::string_view bytes, std::source_location where) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(int(handle_), bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            Fail(errno, where);
        }
        bytes.remove_prefix(std::size_t(wrote));
    }
}

void Output_File::Close(std::source_location where) {
    const int fd = int(handle_);
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(errno, where);
}

void Rename_Over(const std::string& from, const std::string& to, std::source_location where) {
    if (std::rename(from.c_str(), to.c_str()) != 0) Fail(errno, where);
}

bool Remove_File(const std::string& native_name) { return ::unlink(native_name.c_str()) == 0; }

bool Remove_Empty_Folder(const std::string& native_name) {
    return ::rmdir(native_name.c_str()) == 0;
}

}  // namespace miravel::platform
