#include "platform/taskbar.h"

namespace miravel::platform {

// Desktops here have no one taskbar window; the work area Qt reports stands in for it.
std::optional<Taskbar_Rect> Taskbar_Window() { return std::nullopt; }

}  // namespace miravel::platform
