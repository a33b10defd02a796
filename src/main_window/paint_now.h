#pragma once
// Painting a control's new look onto the screen at once, without the window's usual repaint.

class QWidget;

namespace miravel {

/// Paints `widget` into its window's back buffer and sends that part to the screen now.
/// The window's own repaint waits until the display server has shown what was sent before
/// when it paints over it again (a round trip on X11 for every new value of a progress
/// label); this paints over it at once, since what it sends next replaces it anyway.
/// Returns false, painting nothing, where the window is not on the screen.
bool Paint_Now(QWidget& widget);

}  // namespace miravel
