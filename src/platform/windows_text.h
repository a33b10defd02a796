#pragma once
// Shared by the Windows side of the platform files only: names between the program's native
// form (WTF-8, see files.h) and the system's UTF-16, and the system's error codes.

#include <cstddef>
#include <string>
#include <string_view>

namespace miravel::platform {

/// UTF-16 code units as WTF-8: UTF-8, with an unpaired surrogate (which a Windows file name
/// may hold) kept as its own three bytes, so that every name survives the round trip.
std::string To_Wtf8(const wchar_t* text, std::size_t length);
/// The UTF-16 code units of WTF-8 bytes; an invalid byte becomes U+FFFD.
std::wstring From_Wtf8(std::string_view bytes);

/// A native name as the wide path the system's file calls take: a long absolute path gets the
/// \\?\ prefix that lifts the 260-character limit.
std::wstring System_Path(std::string_view native_name);

/// True for a name that the system resolves to a device rather than a file (CON, NUL, COM1,
/// LPT1 ... in any folder and with any extension, and \\.\ names), refused before opening.
bool Names_A_Device(const std::wstring& path);

/// The program's error number for a Windows error code (GetLastError).
int Error_From_Windows(unsigned long code);

/// Every kind of sharing: opening a file to look at it never stands in another's way.
inline constexpr unsigned long Share_All = 0x7;  // FILE_SHARE_READ | WRITE | DELETE

/// Attributes of what the path leads to, links followed; INVALID_FILE_ATTRIBUTES when it cannot
/// be looked at.
unsigned long Attributes_Of(const std::wstring& path);

}  // namespace miravel::platform
