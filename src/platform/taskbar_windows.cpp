#include "platform/taskbar.h"

#include <windows.h>

namespace miravel::platform {

std::optional<Taskbar_Rect> Taskbar_Window() {
    Taskbar_Rect taskbar;
    // An empty title, not a null one: only the taskbar window with no title matches.
    if (const HWND window = ::FindWindowW(L"Shell_TrayWnd", L"")) {
        RECT rect{};
        if (::GetWindowRect(window, &rect))
            taskbar = {std::int32_t(rect.left), std::int32_t(rect.top), std::int32_t(rect.right),
                       std::int32_t(rect.bottom)};
    }
    return taskbar;
}

}  // namespace miravel::platform
