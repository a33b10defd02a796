#pragma once
// The main window's frame in the screen's own pixels, where Qt's scaling cannot place it there
// exactly. With a scale factor (QT_SCALE_FACTOR=1.25, 1.5, 2...) Qt places windows in whole
// scaled pixels: a size of 747 screen pixels is 597.6 of them at 1.25, which Qt can only round
// to 746 or 748, and a frame's thin border becomes a whole scaled pixel. On X11 the window is
// then placed in the screen's own pixels directly.

#include <QRect>
#include <optional>

class QWidget;

namespace miravel::platform {

/// The screen's own pixels of the window's screen and of its work area, where the window is
/// scaled (a device pixel ratio other than 1) and the system lets the program place it in them
/// (X11); nothing elsewhere.
struct Native_Screen {
    QRect geometry;
    QRect available;
};
std::optional<Native_Screen> Native_Screen_Of(QWidget& window);

/// Puts the window's frame on `frame` (the screen's own pixels), its size fixed there. False
/// when the frame's thickness is not known yet (the window manager has not framed the window).
bool Place_Native_Frame(QWidget& window, const QRect& frame);

/// True when the window's frame is on `frame` (the screen's own pixels) now.
bool Native_Frame_Is(QWidget& window, const QRect& frame);

}  // namespace miravel::platform
