#pragma once
// The work-area rule: from the taskbar's rectangle and the screen's size, the main window's
// size and place, all in twips. Pure arithmetic, no widgets.

#include <QRect>
#include <cstdint>

#include "platform/seam.h"

namespace miravel {

/// The main window's outer size and place, in twips.
struct Window_Twips {
    double Width = 0;
    double Height = 0;
    double Left = 0;
    double Top = 0;
    bool operator==(const Window_Twips&) const = default;
};

/// What the rule did: the branch taken (1 right edge, 2 left edge, 3 top edge, 4 bottom edge,
/// 0 none), whether the final correction for a negative coordinate applied, and the window.
struct Work_Area_Fit {
    int Branch = 0;
    bool Corrected = false;
    Window_Twips Window;
};

/// Applies the rule to the window as it starts (`start`): SW, SH are the screen's width and
/// height in twips, TX, TY its twips per pixel. Values the rule does not set keep `start`'s.
Work_Area_Fit Work_Area_Rule(const Taskbar_Rect& taskbar, double SW, double SH, double TX,
                             double TY, const Window_Twips& start);

/// The taskbar's rectangle, relative to the screen's top-left corner: the strip on the side
/// where the work area falls short of the screen (the widest strip when several do); the zero
/// rectangle when the work area is the whole screen.
Taskbar_Rect Taskbar_From_Screen(const QRect& geometry, const QRect& available);

/// The whole-twips size of a pixel that the rule works with, so that a width in pixels turned
/// into twips and divided back gives that width exactly.
double Whole_Twips_Per_Pixel(double twips_per_pixel);

/// The window's frame rectangle in screen pixels after the rule, for a window whose frame is
/// `start_frame` on the screen described by `screen`; the rule takes the taskbar window's
/// rectangle where the system has one, otherwise the strip the work area lacks.
QRect Work_Area_Frame(const Screen_Metrics& screen, const QRect& start_frame,
                      const std::optional<Taskbar_Rect>& taskbar = std::nullopt);

/// The frame in the screen's own pixels, for a frame in Qt's scaled pixels (`ratio` of the
/// screen's own to one of them) on a screen and work area given in both: an edge on an edge of
/// the work area or of the screen goes to that edge exactly; any other is scaled and rounded.
QRect Frame_In_Screen_Pixels(const QRect& frame, const QRect& screen, const QRect& available,
                             const QRect& native_screen, const QRect& native_available,
                             double ratio);

}  // namespace miravel
