#include "platform/message_box.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <QGuiApplication>
#include <QWidget>
#include <vector>

namespace miravel::platform {

namespace {

const wchar_t* Wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

// The program's visible top-level windows that take input now.
std::vector<HWND> Enabled_Windows() {
    std::vector<HWND> windows;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM list) -> BOOL {
            if (::IsWindowVisible(window) && ::IsWindowEnabled(window))
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// The system's box: the dialog class every message box has; its text is the static control
// 0xFFFF.
constexpr wchar_t Box_Class[] = L"#32770";
constexpr int Box_Text_Control = 0xFFFF;

}  // namespace

void Init_Common_Controls() { ::InitCommonControls(); }

bool System_Message_Box(QWidget* owner, const QString& title, const QString& text) {
    // Only where Qt's windows are the system's own windows: on the offscreen platform no window
    // of the program is a system window for the box to belong to, and there may be no desktop.
    if (QGuiApplication::platformName() != QLatin1String("windows")) return false;
    QWidget* window = owner ? owner->window() : nullptr;
    // A window not yet shown (a box while the main window starts) is not made for the box.
    const HWND owner_window =
        window && window->isVisible() ? reinterpret_cast<HWND>(window->winId()) : nullptr;
    // The box keeps every window of the program from input, as Qt's application-modal box does;
    // the system disables the owner itself, the others are disabled here and enabled after.
    std::vector<HWND> others = Enabled_Windows();
    std::erase(others, owner_window);
    for (const HWND other : others) ::EnableWindow(other, FALSE);
    ::MessageBoxW(owner_window, Wide(text), Wide(title),
                  MB_OK | (owner_window ? MB_APPLMODAL : MB_TASKMODAL) | MB_SETFOREGROUND);
    for (const HWND other : others)
        if (::IsWindow(other)) ::EnableWindow(other, TRUE);
    return true;
}

std::optional<QString> Answer_System_Message_Box() {
    struct Found {
        HWND box = nullptr;
    } found;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
            wchar_t type[16] = {};
            if (!::IsWindowVisible(window) || ::GetClassNameW(window, type, 16) == 0 ||
                wcscmp(type, Box_Class) != 0 || !::GetDlgItem(window, Box_Text_Control))
                return TRUE;
            reinterpret_cast<Found*>(result)->box = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (!found.box) return std::nullopt;
    const HWND text_control = ::GetDlgItem(found.box, Box_Text_Control);
    std::wstring text(std::size_t(::GetWindowTextLengthW(text_control)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(text_control, text.data(), int(text.size()))));
    ::SendMessageW(found.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return QString::fromWCharArray(text.data(), qsizetype(text.size()));
}

}  // namespace miravel::platform
