#pragma once
// Shared by the Windows side of the platform files only: names between the program's native
// form (WTF-8, see files.h) and the system's UTF-16, and the system's error codes.

#include <QByteArray>
#include <QString>
#include <string>

namespace miravel::platform {

/// UTF-16 code units as WTF-8: UTF-8, with an unpaired surrogate (which a Windows file name
/// may hold) kept as its own three bytes, so that every name survives the round trip.
QByteArray To_Wtf8(const wchar_t* text, qsizetype length);
/// The UTF-16 code units of WTF-8 bytes; an invalid byte becomes U+FFFD.
std::wstring From_Wtf8(const QByteArray& bytes);

/// A native name as the wide path the system's file calls take: a long absolute path gets the
/// \\?\ prefix that lifts the 260-character limit.
std::wstring System_Path(const QByteArray& native_name);

/// True for a name that the system resolves to a device rather than a file (CON, NUL, COM1,
/// LPT1 ... in any folder and with any extension, and \\.\ names), refused before opening.
bool Names_A_Device(const std::wstring& path);

/// The program's error number for a Windows error code (GetLastError).
int Error_From_Windows(unsigned long code);

}  // namespace miravel::platform
