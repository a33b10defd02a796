#include "platform/shell.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <QDir>

namespace miravel::platform {

void Open_In_Desktop(const QUrl& target) {
    // The file or address goes to the shell as the document to open, not as a command line.
    const QString document = target.isLocalFile() ? QDir::toNativeSeparators(target.toLocalFile())
                                                  : target.toString(QUrl::FullyEncoded);
    ::ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(document.utf16()), nullptr,
                    nullptr, SW_SHOWNORMAL);
}

}  // namespace miravel::platform
