#pragma once
// A top-level window as the system itself keeps it, where that differs from what Qt does with
// it: whether it takes input.

class QWidget;

namespace miravel::platform {

/// Enables or disables the window itself, not only its controls: on Windows a disabled window
/// takes no clicks and the system keeps the window it owns in front; nothing elsewhere, where
/// the window manager keeps a transient window above its owner.
void Enable_Native_Window(QWidget& window, bool enabled);

}  // namespace miravel::platform
