/*
 * Does folder, name and output-file work through the wide-character Win32 calls. Names bound for
 * the system go through System_Path first, and the current folder comes back through To_Wtf8. Most
 * failures are thrown as Miravel_Error with the caller's location, while Kind_Of and the two
 * removals answer by return value. An Output_File owns one handle, kept as an integer with -1 for
 * none: the constructor opens it, Write needs it open, and the destructor closes it if Close has
 * not run.
 */
#include "platform/output_files.h"

#include <windows.h>

#include "common/errors.h"
#include "platform/windows_text.h"

namespace miravel::platform {

namespace {

[[noreturn]] void Fail(DWORD code, std::source_location where) {
    throw Miravel_Error(Error_From_Windows(code), where);
}

}  // namespace

std::string Working_Folder(std::source_location where) {
    // Without a buffer the call counts the terminating null, with one it does not: for "C:\work"
    // it gives 8 here and 7 below, and the resize drops the null.
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    if (length == 0) Fail(::GetLastError(), where);
    std::wstring folder(length, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(length, folder.data());
    if (got == 0 || got >= length) Fail(::GetLastError(), where);
    folder.resize(got);
    return To_Wtf8(folder.data(), folder.size());
}

// Two leading slashes of either kind ("\\server\share") or a drive with a slash ("C:\x") count.
// "C:x" and "\x" do not, as they still depend on a current folder or drive.
bool Is_Absolute_Name(std::string_view native_name) {
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    if (native_name.size() >= 2 && slash(native_name[0]) && slash(native_name[1])) return true;
    return native_name.size() >= 3 && native_name[1] == ':' && slash(native_name[2]);
}

void Make_Folder(const std::string& native_name, std::source_location where) {
    const std::wstring wide = System_Path(native_name);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return;
    // Read before GetFileAttributesW, which may set the last error anew.
    const DWORD failure = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (failure == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return;
    Fail(failure, where);
}

// Unlike Make_Folder, a name already taken, by a folder or a file, gives false, so true means that
// this call made the folder.
bool Make_New_Folder(const std::string& native_name, std::source_location where) {
    if (::CreateDirectoryW(System_Path(native_name).c_str(), nullptr)) return true;
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS) return false;
    Fail(failure, where);
}

Name_Kind Kind_Of(const std::string& native_name) {
    const std::wstring path = System_Path(native_name);
    if (Names_A_Device(path)) return Name_Kind::Other;
    const unsigned long attributes = Attributes_Of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Name_Kind::Nothing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Name_Kind::Folder : Name_Kind::File;
}

// Links are rare on Windows and the system's rename replaces the link's target's name only
// through them: the name is taken as it is.
std::string Final_Name(const std::string& native_name, std::source_location) {
    return native_name;
}

Output_File::Output_File(const std::string& native_name, bool new_only, std::source_location where)
    : handle_(-1) {
    const std::wstring path = System_Path(native_name);
    if (Names_A_Device(path)) throw Miravel_Error(Err_Path_File_Access, where);
    // Other programs may read the file while it is open but not write, delete or rename it, so
    // Close has to come before Rename_Over. CREATE_NEW fails on an existing file; CREATE_ALWAYS
    // empties it.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      new_only ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD failure = ::GetLastError();
        // Made when missing: "no such file" can only mean its folder is missing (76, as here
        // on Linux).
        const bool no_folder = failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
        Fail(no_folder ? DWORD(ERROR_DIRECTORY) : failure, where);
    }
    // Closed by hand before the throw: the destructor does not run for an object whose constructor
    // throws.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        throw Miravel_Error(Err_Path_File_Access, where);
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
}

Output_File::~Output_File() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void Output_File::Write(std::string_view bytes, std::source_location where) {
    while (!bytes.empty()) {
        // WriteFile counts in a DWORD, so long text goes in pieces of at most 1 GiB: 2.5 GiB takes
        // pieces of 1, 1 and 0.5.
        const DWORD piece = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        DWORD wrote = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), piece, &wrote, nullptr))
            Fail(::GetLastError(), where);
        bytes.remove_prefix(wrote);
    }
}

void Output_File::Close(std::source_location where) {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    // Cleared first, so that when closing fails and throws, the destructor does not close the same
    // handle again.
    handle_ = -1;
    if (!::CloseHandle(handle)) Fail(::GetLastError(), where);
}

// Replaces an existing `to` and returns once the move is on disk. Copying is not allowed for, so a
// file cannot move to another volume this way.
void Rename_Over(const std::string& from, const std::string& to, std::source_location where) {
    if (!::MoveFileExW(System_Path(from).c_str(), System_Path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail(::GetLastError(), where);
}

bool Remove_File(const std::string& native_name) {
    return ::DeleteFileW(System_Path(native_name).c_str()) != 0;
}

bool Remove_Empty_Folder(const std::string& native_name) {
    return ::RemoveDirectoryW(System_Path(native_name).c_str()) != 0;
}

}  // namespace miravel::platform
