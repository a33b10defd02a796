/*
 * Converts paths between QString and WTF-8 native names, and writes files through Win32 handles so
 * that a failure part way does not leave half the new bytes in place. Appending remembers the old
 * end of the file and cuts back to it; replacing fills a temporary file and moves it over the
 * target. Both first refuse devices and folders, then keep the first error in `failure`, close the
 * handle, and only then throw.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "common/errors.h"
#include "platform/windows_text.h"

namespace miravel::platform {

namespace {

// Takes the code as an argument because a later system call, such as closing the handle, may
// change what GetLastError returns.
[[noreturn]] void Fail(DWORD code, std::source_location where) {
    throw Miravel_Error(Error_From_Windows(code), where);
}

}  // namespace

QByteArray Native_Name(const QString& path) {
    // Both types hold 16-bit units on Windows, so the text is read in place without a conversion.
    return QByteArray::fromStdString(
        To_Wtf8(reinterpret_cast<const wchar_t*>(path.utf16()), std::size_t(path.size())));
}

QString Display_Name(const QByteArray& native_name) {
    const std::wstring wide = From_Wtf8(std::string_view(native_name.constData(), std::size_t(native_name.size())));
    return QString::fromWCharArray(wide.data(), qsizetype(wide.size()));
}

QByteArray File_Version(const QString& path) {
    return QByteArray::fromStdString(File_Version(Native_Name(path).toStdString()));
}

void Append_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                           std::source_location where) {
    const std::wstring name = System_Path(Native_Name(path).toStdString());
    if (Names_A_Device(name)) throw Miravel_Error(Err_Path_File_Access, where);
    // The system would call a folder in the log's place a denied access.
    const DWORD attributes = Attributes_Of(name);
    // The invalid value has all bits set, the folder bit among them, so it must be ruled out
    // first; a missing file goes on and is created below.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Miravel_Error(Err_Path_File_Access, where);
    // Readers may look at the log while it grows (the viewer, another run).
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(::GetLastError(), where);
    // Only a disk file has an end to seek to and to cut back to.
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK;
    LARGE_INTEGER end{};
    DWORD failure = ERROR_SUCCESS;
    // A file opened for writing starts at offset 0, so without the move the new bytes would
    // overwrite the oldest. `end` also serves the way back after a failure.
    if (regular && (!::GetFileSizeEx(handle, &end) ||
                    !::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN)))
        failure = ::GetLastError();
    qsizetype done = 0;
    while (failure == ERROR_SUCCESS && done < bytes.size()) {
        DWORD written = 0;
        // The count is a DWORD, so a larger array goes in pieces of at most 1 GiB: 2.5 GiB takes
        // three writes.
        const DWORD asked = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        if (!::WriteFile(handle, bytes.constData() + done, asked, &written, nullptr)) {
            failure = ::GetLastError();
        } else if (written == 0) {
            // Success with nothing written would repeat forever, so it counts as a full disk.
            failure = ERROR_DISK_FULL;
        }
        done += written;
    }
    // SetEndOfFile cuts at the current position, hence the move to the old end first.
    if (failure != ERROR_SUCCESS && regular && done > 0) {
        ::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN);
        ::SetEndOfFile(handle);
    }
    if (!::CloseHandle(handle) && failure == ERROR_SUCCESS) failure = ::GetLastError();
    if (failure != ERROR_SUCCESS) Fail(failure, where);
}

void Replace_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                            std::source_location where) {
    const std::wstring name = System_Path(Native_Name(path).toStdString());
    if (Names_A_Device(name)) throw Miravel_Error(Err_Path_File_Access, where);
    const DWORD attributes = Attributes_Of(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before another call can change it. A missing folder gives a different code
        // and fails, as nothing could be created there.
        const DWORD failure = ::GetLastError();
        // Appending to nothing is all or nothing already.
        if (failure == ERROR_FILE_NOT_FOUND) return Append_All_Or_Nothing(path, bytes, where);
        Fail(failure, where);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Miravel_Error(Err_Path_File_Access, where);
    // Checked before the temporary file exists, so a refusal leaves nothing to remove.
    if (attributes & FILE_ATTRIBUTE_READONLY) throw Miravel_Error(Err_Permission_Denied, where);
    // Beside the target, so that the move stays on one volume; the process id keeps two running
    // programs from sharing a temporary file. One left over under the same name is emptied by
    // CREATE_ALWAYS.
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
    // The handle shares nothing, so the file could not be moved or deleted while it is open.
    if (!::CloseHandle(handle) && failure == ERROR_SUCCESS) failure = ::GetLastError();
    // The target changes only here, once every earlier step has succeeded.
    if (failure == ERROR_SUCCESS &&
        !::MoveFileExW(temporary.c_str(), name.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failure = ::GetLastError();
    // `failure` already holds the cause, so the deletion cannot disturb what is reported.
    if (failure != ERROR_SUCCESS) {
        ::DeleteFileW(temporary.c_str());
        Fail(failure, where);
    }
}

}  // namespace miravel::platform
