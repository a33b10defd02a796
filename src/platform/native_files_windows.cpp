/*
 * Lists folders, stamps file versions and reads files through the wide-character Windows calls,
 * turning names from WTF-8 to UTF-16 on the way in and back on the way out. Regular_Files and
 * Sub_Folders share one search loop and differ only in the test they pass to it. Input_File
 * refuses devices and folders by name, then checks the opened handle; its later calls work on that
 * handle. Fail turns a system error code into a Miravel_Error, whereas the version functions
 * answer with an empty string.
 */
#include "platform/native_files.h"

#include <windows.h>

#include <algorithm>

#include "common/errors.h"
#include "platform/windows_text.h"

namespace miravel::platform {

namespace {

// Takes the code as an argument so that a caller can save it before a cleanup call replaces the
// thread's last error.
[[noreturn]] void Fail(DWORD code, std::source_location where) {
    throw Miravel_Error(Error_From_Windows(code), where);
}

// The file's volume, index, size and times, as one comparable value; empty when unknown.
// With `with_change_time` false, the time names or attributes last changed is left out.
std::string Version_Of(HANDLE handle, bool with_change_time = true) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
        return {};
    // Five 64-bit numbers as 40 raw bytes, for comparing only. Halves are joined by shifting: a
    // size with high part 1 and low part 5 becomes 4294967301. A left-out change time stands as 0,
    // so a value made without it should not be compared with one made with it.
    const std::int64_t fields[] = {std::int64_t(info.dwVolumeSerialNumber),
                                   (std::int64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                                   (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                                   times.LastWriteTime.QuadPart,
                                   with_change_time ? times.ChangeTime.QuadPart : 0};
    return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

}  // namespace

std::u16string Name_Text(std::string_view native_name) {
    const std::wstring wide = From_Wtf8(native_name);
    // As Qt reads UTF-16: a byte order mark at the start is no character.
    const std::size_t from = !wide.empty() && wide[0] == 0xFEFF ? 1 : 0;
    return std::u16string(wide.begin() + std::ptrdiff_t(from), wide.end());
}

std::string Shown_Name(std::string_view native_name) {
    const std::u16string text = Name_Text(native_name);
    // wchar_t has 16 bits on Windows, so the units pass through unchanged. Going through Name_Text
    // drops a leading byte order mark here too.
    return To_Wtf8(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

bool Is_Folder(const std::string& native_name) {
    const std::wstring path = System_Path(native_name);
    if (Names_A_Device(path)) return false;
    const DWORD attributes = Attributes_Of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// Every name of the folder but "." and "..", with what the search says of it; `keep` says
// whether the name is wanted.
std::vector<std::string> Folder_Entries(
    const std::string& native_folder,
    const std::function<bool(const std::wstring& folder, const WIN32_FIND_DATAW& entry,
                             const std::string& name)>& keep,
    std::source_location where) {
    std::wstring folder = System_Path(native_folder);
    const DWORD folder_attributes = Attributes_Of(folder);
    // The last error must still be the one from the look above, so no other system call may come
    // in between.
    if (folder_attributes == INVALID_FILE_ATTRIBUTES) Fail(::GetLastError(), where);
    if (!(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) throw Miravel_Error(Err_Path_Not_Found, where);
    // The separator makes the search look inside the folder: C:\pics becomes C:\pics\* below.
    // `keep` also relies on it when it appends an entry's name.
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW((folder + L'*').c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH);
    std::vector<std::string> names;
    if (search == INVALID_HANDLE_VALUE) {
        // An empty drive's root has not even "." and "..".
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
        Fail(::GetLastError(), where);
    }
    DWORD failure = ERROR_SUCCESS;
    do {
        const std::string name = To_Wtf8(entry.cFileName, wcslen(entry.cFileName));
        // In a do-while loop `continue` goes to the condition, so a skipped entry still moves the
        // search on.
        if (name == "." || name == ".." || !keep(folder, entry, name)) continue;
        names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    // FindNextFileW fails at the end as well as on an error; ERROR_NO_MORE_FILES marks the normal
    // end. The code is read before FindClose can replace it.
    failure = ::GetLastError();
    ::FindClose(search);
    if (failure != ERROR_NO_MORE_FILES) Fail(failure, where);
    return names;
}

}  // namespace

std::vector<std::string> Regular_Files(const std::string& native_folder,
                                      const std::function<bool(const std::string&)>& wanted,
                                      std::source_location where) {
    return Folder_Entries(
        native_folder,
        [&wanted](const std::wstring& folder, const WIN32_FIND_DATAW& entry, const std::string& name) {
            // A link to a folder carries the directory attribute itself, so it is dropped here
            // without a look at its target.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !wanted(name)) return false;
            // A link counts when it leads to a file.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                const DWORD target = Attributes_Of(folder + entry.cFileName);
                // A link whose target cannot be looked at is left out; the listing goes on.
                if (target == INVALID_FILE_ATTRIBUTES || (target & FILE_ATTRIBUTE_DIRECTORY))
                    return false;
            }
            return true;
        },
        where);
}

std::vector<std::string> Sub_Folders(const std::string& native_folder, std::source_location where) {
    return Folder_Entries(
        native_folder,
        [](const std::wstring&, const WIN32_FIND_DATAW& entry, const std::string&) {
            // A junction or a link to a folder is no sub-folder: the walk never follows one.
            return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                   !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        },
        where);
}

std::string File_Version(const std::string& native_name) {
    const std::wstring name = System_Path(native_name);
    if (Names_A_Device(name)) return {};
    // Access 0 asks for the file's information only, not its contents; FILE_FLAG_BACKUP_SEMANTICS
    // lets a folder be opened as well.
    const HANDLE handle = ::CreateFileW(name.c_str(), 0, Share_All, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const std::string version = Version_Of(handle);
    ::CloseHandle(handle);
    return version;
}

std::string Input_File::Version() const { return Version_Of(reinterpret_cast<HANDLE>(handle_)); }

std::string Input_File::Contents_Version() const {
    return Version_Of(reinterpret_cast<HANDLE>(handle_), false);
}

Input_File::Input_File(const std::string& native_name, std::source_location where)
    : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)), size_(0) {
    const std::wstring path = System_Path(native_name);
    // Look before opening: opening some devices already does something.
    if (Names_A_Device(path)) throw Miravel_Error(Err_Path_File_Access, where);
    const DWORD attributes = Attributes_Of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) Fail(::GetLastError(), where);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Miravel_Error(Err_Path_File_Access, where);
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, Share_All, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(::GetLastError(), where);
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    LARGE_INTEGER size{};
    // Only a file on a disk has a size to read up to; a pipe or a console never ends.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        throw Miravel_Error(Err_Path_File_Access, where);
    }
    if (!::GetFileSizeEx(handle, &size)) {
        // Saved before CloseHandle can change it. The handle is closed here because the destructor
        // does not run when the constructor throws.
        const DWORD failure = ::GetLastError();
        ::CloseHandle(handle);
        Fail(failure, where);
    }
    size_ = size.QuadPart;
}

Input_File::~Input_File() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::int64_t Input_File::Read(char* data, std::int64_t length, std::source_location where) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count. Without the cap a length of 4 GiB would turn into 0, and the
    // empty read would look like the end of the file; callers may get less than they asked for and
    // must read on until 0.
    const DWORD asked = DWORD(std::min<std::int64_t>(length, 1 << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data, asked, &got, nullptr))
        Fail(::GetLastError(), where);
    return got;
}

void Input_File::Rewind(std::source_location where) {
    const LARGE_INTEGER start{};
    if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), start, nullptr, FILE_BEGIN))
        Fail(::GetLastError(), where);
}

}  // namespace miravel::platform
