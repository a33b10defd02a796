#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "common/errors.h"
#include "platform/windows_text.h"

namespace miravel::platform {

namespace {

constexpr DWORD Share_All = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void Fail(DWORD code, std::source_location where) {
    throw Miravel_Error(Error_From_Windows(code), where);
}

// Attributes of what the name leads to, links followed; INVALID_FILE_ATTRIBUTES when it cannot
// be looked at.
DWORD Attributes_Of(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return attributes;
    // A link: its target decides. Opening with no access rights touches no data.
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, Share_All, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    return known ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

QByteArray Native_Name(const QString& path) {
    return To_Wtf8(reinterpret_cast<const wchar_t*>(path.utf16()), path.size());
}

QString Display_Name(const QByteArray& native_name) {
    const std::wstring wide = From_Wtf8(native_name);
    return QString::fromWCharArray(wide.data(), qsizetype(wide.size()));
}

bool Is_Folder(const QByteArray& native_name) {
    const std::wstring path = System_Path(native_name);
    if (Names_A_Device(path)) return false;
    const DWORD attributes = Attributes_Of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// Every name of the folder but "." and "..", with what the search says of it; `keep` says
// whether the name is wanted.
std::vector<QByteArray> Folder_Entries(
    const QByteArray& native_folder,
    const std::function<bool(const std::wstring& folder, const WIN32_FIND_DATAW& entry,
                             const QByteArray& name)>& keep,
    std::source_location where) {
    std::wstring folder = System_Path(native_folder);
    const DWORD folder_attributes = Attributes_Of(folder);
    if (folder_attributes == INVALID_FILE_ATTRIBUTES) Fail(::GetLastError(), where);
    if (!(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) throw Miravel_Error(Err_Path_Not_Found, where);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW((folder + L'*').c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH);
    std::vector<QByteArray> names;
    if (search == INVALID_HANDLE_VALUE) {
        // An empty drive's root has not even "." and "..".
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
        Fail(::GetLastError(), where);
    }
    DWORD failure = ERROR_SUCCESS;
    do {
        const QByteArray name = To_Wtf8(entry.cFileName, qsizetype(wcslen(entry.cFileName)));
        if (name == "." || name == ".." || !keep(folder, entry, name)) continue;
        names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    failure = ::GetLastError();
    ::FindClose(search);
    if (failure != ERROR_NO_MORE_FILES) Fail(failure, where);
    return names;
}

}  // namespace

std::vector<QByteArray> Regular_Files(const QByteArray& native_folder,
                                      const std::function<bool(const QByteArray&)>& wanted,
                                      std::source_location where) {
    return Folder_Entries(
        native_folder,
        [&wanted](const std::wstring& folder, const WIN32_FIND_DATAW& entry, const QByteArray& name) {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !wanted(name)) return false;
            // A link counts when it leads to a file.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                const DWORD target = Attributes_Of(folder + entry.cFileName);
                if (target == INVALID_FILE_ATTRIBUTES || (target & FILE_ATTRIBUTE_DIRECTORY))
                    return false;
            }
            return true;
        },
        where);
}

std::vector<QByteArray> Sub_Folders(const QByteArray& native_folder, std::source_location where) {
    return Folder_Entries(
        native_folder,
        [](const std::wstring&, const WIN32_FIND_DATAW& entry, const QByteArray&) {
            // A junction or a link to a folder is no sub-folder: the walk never follows one.
            return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                   !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        },
        where);
}

// The file's volume, index, size and times, as one comparable value; empty when unknown.
static QByteArray Version_Of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
        return {};
    const std::int64_t fields[] = {std::int64_t(info.dwVolumeSerialNumber),
                                   (std::int64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                                   (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                                   times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

QByteArray File_Version(const QString& path) {
    const std::wstring name = System_Path(Native_Name(path));
    if (Names_A_Device(name)) return {};
    const HANDLE handle = ::CreateFileW(name.c_str(), 0, Share_All, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const QByteArray version = Version_Of(handle);
    ::CloseHandle(handle);
    return version;
}

QByteArray Input_File::Version() const { return Version_Of(reinterpret_cast<HANDLE>(handle_)); }

Input_File::Input_File(const QByteArray& native_name, std::source_location where)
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
        const DWORD failure = ::GetLastError();
        ::CloseHandle(handle);
        Fail(failure, where);
    }
    size_ = size.QuadPart;
}

Input_File::~Input_File() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::int64_t Input_File::Read(char* data, std::int64_t length, std::source_location where) {
    DWORD got = 0;
    const DWORD asked = DWORD(std::min<std::int64_t>(length, 1 << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data, asked, &got, nullptr))
        Fail(::GetLastError(), where);
    return got;
}

void Append_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                           std::source_location where) {
    const std::wstring name = System_Path(Native_Name(path));
    if (Names_A_Device(name)) throw Miravel_Error(Err_Path_File_Access, where);
    // The system would call a folder in the log's place a denied access.
    const DWORD attributes = Attributes_Of(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Miravel_Error(Err_Path_File_Access, where);
    // Readers may look at the log while it grows (the viewer, another run).
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(::GetLastError(), where);
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK;
    LARGE_INTEGER end{};
    DWORD failure = ERROR_SUCCESS;
    if (regular && (!::GetFileSizeEx(handle, &end) ||
                    !::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN)))
        failure = ::GetLastError();
    qsizetype done = 0;
    while (failure == ERROR_SUCCESS && done < bytes.size()) {
        DWORD written = 0;
        const DWORD asked = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        if (!::WriteFile(handle, bytes.constData() + done, asked, &written, nullptr)) {
            failure = ::GetLastError();
        } else if (written == 0) {
            failure = ERROR_DISK_FULL;
        }
        done += written;
    }
    if (failure != ERROR_SUCCESS && regular && done > 0) {
        ::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN);
        ::SetEndOfFile(handle);
    }
    if (!::CloseHandle(handle) && failure == ERROR_SUCCESS) failure = ::GetLastError();
    if (failure != ERROR_SUCCESS) Fail(failure, where);
}

void Replace_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                            std::source_location where) {
    const std::wstring name = System_Path(Native_Name(path));
    if (Names_A_Device(name)) throw Miravel_Error(Err_Path_File_Access, where);
    const DWORD attributes = Attributes_Of(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD failure = ::GetLastError();
        // Appending to nothing is all or nothing already.
        if (failure == ERROR_FILE_NOT_FOUND) return Append_All_Or_Nothing(path, bytes, where);
        Fail(failure, where);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Miravel_Error(Err_Path_File_Access, where);
    if (attributes & FILE_ATTRIBUTE_READONLY) throw Miravel_Error(Err_Permission_Denied, where);
    const std::wstring temporary = name + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(::GetLastError(), where);
    DWORD failure = ERROR_SUCCESS;
    qsizetype done = 0;
    while (failure == ERROR_SUCCESS && done < bytes.size()) {
        DWORD written = 0;
        const DWORD asked = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        if (!::WriteFile(handle, bytes.constData() + done, asked, &written, nullptr))
            failure = ::GetLastError();
        else if (written == 0)
            failure = ERROR_DISK_FULL;
        done += written;
    }
    // A full disk may show only when the data reaches it: before the new file takes the place.
    if (failure == ERROR_SUCCESS && !::FlushFileBuffers(handle)) failure = ::GetLastError();
    if (!::CloseHandle(handle) && failure == ERROR_SUCCESS) failure = ::GetLastError();
    if (failure == ERROR_SUCCESS &&
        !::MoveFileExW(temporary.c_str(), name.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failure = ::GetLastError();
    if (failure != ERROR_SUCCESS) {
        ::DeleteFileW(temporary.c_str());
        Fail(failure, where);
    }
}

}  // namespace miravel::platform
