/*
 * Carries paths, file attributes and error codes between the program and the Windows calls. A name
 * in bytes becomes wide text in From_Wtf8, which System_Path uses before it gives long paths the
 * prefix that lifts the length limit. Attributes_Of and Names_A_Device examine wide paths, and
 * Error_From_Windows turns a failed call's code into the program's number. To_Wtf8 goes the other
 * way, from wide text to bytes.
 */
#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "common/errors.h"
#include "common/text.h"

namespace miravel::platform {

std::string To_Wtf8(const wchar_t* text, std::size_t length) {
    // Windows' wide characters are UTF-16 code units; an unpaired surrogate keeps its three
    // bytes, as Utf8_Of writes it.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return Utf8_Of(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// Accepts a surrogate written in three bytes, so ED A0 80 becomes the single unit D800 and names
// from To_Wtf8 survive the way back. A malformed sequence gives U+FFFD for its first byte, and
// decoding resumes at the very next byte.
std::wstring From_Wtf8(std::string_view bytes) {
    std::wstring out;
    // No sequence yields more units than it has bytes, so this is enough.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        int extra = 0;
        std::uint32_t c = 0;
        // The smallest value allowed for the sequence's length. It rejects overlong forms: C0 80
        // decodes to 0, below 0x80.
        std::uint32_t least = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, least = 0x10000;
        } else {
            out += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input fails here, before its missing bytes would be
        // read.
        bool valid = i + extra < n;
        for (int k = 1; valid && k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            else c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (!valid || c < least || c > 0x10FFFF) {
            out += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here and becomes the pair D83D DE00.
            c -= 0x10000;
            out += wchar_t(0xD800 + (c >> 10));
            out += wchar_t(0xDC00 + (c & 0x3FF));
        } else {
            out += wchar_t(c);
        }
    }
    return out;
}

std::wstring System_Path(std::string_view native_name) {
    std::wstring path = From_Wtf8(native_name);
    // MAX_PATH is 260, so paths under 248 characters pass unchanged, as do those that already
    // start with two backslashes.
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\", 0) == 0) return path;
    // The prefix turns off the system's own clean-up of the path (the working folder put in
    // front, "." and ".." resolved, "/" made "\\"), so it is asked for here first.
    std::wstring absolute(path.size() + MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(path.c_str(), DWORD(absolute.size()), absolute.data(), nullptr);
    // When the buffer is too small the call returns the size it needs, terminator included; on
    // success it returns the length without the terminator. Hence the second try with exactly that
    // size.
    if (length >= absolute.size()) {
        absolute.resize(length);
        length = ::GetFullPathNameW(path.c_str(), DWORD(absolute.size()), absolute.data(), nullptr);
    }
    // If the full path cannot be had, the unprefixed path is returned.
    if (length == 0 || length >= absolute.size()) return path;
    absolute.resize(length);
    // \\server\share becomes \\?\UNC\server\share, with substr dropping the two leading
    // backslashes.
    if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

// Anything but a reparse point is answered by the first call. A link whose target cannot be opened
// gives the same value as a missing file. FILE_FLAG_BACKUP_SEMANTICS is needed to open a target
// that is a folder.
unsigned long Attributes_Of(const std::wstring& path) {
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

// Letter case and extension do not matter: C:\tmp\nul.txt is reduced to NUL and counts as a
// device.
bool Names_A_Device(const std::wstring& path) {
    if (path.rfind(L"\\\\.\\", 0) == 0 || path.rfind(L"//./", 0) == 0) return true;
    // The last component, up to its first dot, with trailing spaces and colons dropped.
    const std::size_t slash = path.find_last_of(L"\\/:");
    std::wstring last = slash == std::wstring::npos ? path : path.substr(slash + 1);
    last = last.substr(0, last.find(L'.'));
    while (!last.empty() && (last.back() == L' ')) last.pop_back();
    for (wchar_t& c : last) c = wchar_t(std::towupper(c));
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : fixed) {
        if (last == name) return true;
    }
    // Only the digits 1 to 9 count, so COM1 matches but COM0 and COM10 do not.
    return last.size() == 4 && (last.rfind(L"COM", 0) == 0 || last.rfind(L"LPT", 0) == 0) &&
           last[3] >= L'1' && last[3] <= L'9';
}

int Error_From_Windows(unsigned long code) {
    switch (code) {
        // A missing folder on the way is a missing file, as on Linux, so that both give the
        // same error for the same path.
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return Err_File_Not_Found;
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY: return Err_Path_Not_Found;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return Err_Permission_Denied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return Err_Disk_Full;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT: return Err_Out_Of_Memory;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return Err_Bad_File_Name;
        case ERROR_NOT_READY:
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE: return Err_Device_IO;
        // Unlisted codes get the same general error as in Error_From_Errno.
        default: return Err_Path_File_Access;
    }
}

}  // namespace miravel::platform
