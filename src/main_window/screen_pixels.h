#pragma once
// The window measures itself in the screen's own pixels.

namespace miravel {

/// Called before the application object exists: turns off Qt's device-independent scaling,
/// so that one pixel of the window is one pixel of the screen at every dots-per-inch setting.
/// The window scales itself by twips per pixel and its fonts by the screen's dots per inch;
/// a scale factor on top of that would round the fitted frame and the work area apart by a
/// pixel and show pictures larger than their natural size. A choice made in the environment
/// (QT_ENABLE_HIGHDPI_SCALING) is kept.
void Use_Screen_Pixels();

}  // namespace miravel
