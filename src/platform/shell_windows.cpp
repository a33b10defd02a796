#include "platform/shell.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <QDir>

namespace miravel::platform {

void Open_In_Desktop(const QUrl& target, const std::function<void(int status)>& on_failure) {
    // The file or address goes to the shell as the document to open, not as a command line.
    const QString document = target.isLocalFile() ? QDir::toNativeSeparators(target.toLocalFile())
                                                  : target.toString(QUrl::FullyEncoded);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(document.utf16()),
                        nullptr, nullptr, SW_SHOWNORMAL));
    // 32 and below is a failure: a file or folder not found, or no application (31) for it.
    if (result > 32 || !on_failure) return;
    on_failure(result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND ? 2 : 1);
}

}  // namespace miravel::platform
