#pragma once
// The system's taskbar window, where the system has one to ask.

#include <cstdint>
#include <optional>

namespace miravel {

/// The taskbar window's rectangle in screen pixels; all zero when there is no taskbar.
struct Taskbar_Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool operator==(const Taskbar_Rect&) const = default;
};

namespace platform {

/// The rectangle of the window of class "Shell_TrayWnd" (and an empty title) in the system's own
/// pixels, all zero when there is no such window; nothing on a system that has no such window
/// to ask (there the screen's work area tells where the taskbar is).
std::optional<Taskbar_Rect> Taskbar_Window();

}  // namespace platform
}  // namespace miravel
