/*
 * Works out where the main window goes beside the taskbar, first in twips and then in pixels.
 * Work_Area_Frame turns the screen and the starting frame into twips, takes the taskbar given or
 * derives one with Taskbar_From_Screen, runs Work_Area_Rule and rounds the result back to pixels.
 * Frame_In_Screen_Pixels is a separate later step that maps such a frame from Qt's scaled pixels
 * to the screen's own. The functions share no state; each result depends on the arguments alone.
 */
#include "main_window/work_area_rule.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace miravel {

Work_Area_Fit Work_Area_Rule(const Taskbar_Rect& taskbar, double SW, double SH, double TX,
                             double TY, const Window_Twips& start) {
    Work_Area_Fit fit;
    fit.Window = start;
    Window_Twips& window = fit.Window;
    const double left = taskbar.Left;
    const double top = taskbar.Top;
    const double right = taskbar.Right;
    const double bottom = taskbar.Bottom;
    // A taskbar spans the screen's width exactly when its right edge is the screen's width.
    const bool full_width = SW / TX == right;

    // The order of the tests matters: the third is reached with Left at 0 only for a full-width
    // taskbar, and the fourth only when Top is not 0.
    if (taskbar.Left > 0 && taskbar.Top == 0) {
        fit.Branch = 1;
        window.Width = TX * left;
        window.Height = SH;
    } else if (taskbar.Left == 0 && !full_width) {
        // The zero rectangle lands here too: its right edge 0 differs from the screen's width, so
        // the window gets the full width and height at Left 0.
        fit.Branch = 2;
        window.Width = SW - right * TX;
        window.Left = right * TX;
        window.Height = SH;
    } else if (taskbar.Top == 0 && taskbar.Left == 0) {
        fit.Branch = 3;
        window.Width = SW;
        window.Height = SH - bottom * TY;
        window.Top = bottom * TY;
    } else if (taskbar.Left == 0 && full_width) {
        fit.Branch = 4;
        window.Width = SW;
        window.Height = TY * top;
    }

    // Runs after the branches and overrides their size, but keeps Branch, Left and Top. A
    // full-width taskbar with Top -2 at 15 twips takes branch 4 with height -30, which becomes SH
    // here.
    if (taskbar.Left < 0 || taskbar.Right < 0 || taskbar.Bottom < 0 || taskbar.Top < 0) {
        fit.Corrected = true;
        window.Width = SW;
        window.Height = SH;
    }
    return fit;
}

Taskbar_Rect Taskbar_From_Screen(const QRect& geometry, const QRect& available) {
    if (!geometry.isValid() || !available.isValid() || !geometry.contains(available)) return {};
    const int width = geometry.width();
    const int height = geometry.height();
    const int top_strip = available.top() - geometry.top();
    const int bottom_strip = geometry.bottom() - available.bottom();
    const int left_strip = available.left() - geometry.left();
    const int right_strip = geometry.right() - available.right();

    // Strict comparisons let the earlier side win a tie: bottom, top, left, right. On a 1920x1080
    // screen with a work area 1040 high, the bottom strip is 40 and the taskbar {0, 1040, 1920,
    // 1080}.
    Taskbar_Rect taskbar;
    int widest = 0;
    if (bottom_strip > widest) {
        widest = bottom_strip;
        taskbar = {0, height - bottom_strip, width, height};
    }
    if (top_strip > widest) {
        widest = top_strip;
        taskbar = {0, 0, width, top_strip};
    }
    if (left_strip > widest) {
        widest = left_strip;
        taskbar = {0, 0, left_strip, height};
    }
    if (right_strip > widest) {
        widest = right_strip;
        taskbar = {width - right_strip, 0, width, height};
    }
    return taskbar;
}

double Whole_Twips_Per_Pixel(double twips_per_pixel) {
    if (!std::isfinite(twips_per_pixel)) return 15.0;
    // At least 1, since callers divide by it; 8.57 becomes 9.
    return std::max(1.0, std::round(twips_per_pixel));
}

QRect Work_Area_Frame(const Screen_Metrics& screen, const QRect& start_frame,
                      const std::optional<Taskbar_Rect>& taskbar) {
    const QRect& geometry = screen.geometry;
    // Whole twips keep the rule's exact comparison of the screen's width with the taskbar's
    // right edge true for a full-width taskbar whatever the screen's dots per inch.
    const double TX = Whole_Twips_Per_Pixel(screen.twips_per_pixel_x);
    const double TY = Whole_Twips_Per_Pixel(screen.twips_per_pixel_y);
    const double SW = geometry.width() * TX;
    const double SH = geometry.height() * TY;
    // The rule counts from the screen's own corner, so the screen's offset is taken off here and
    // added back in the result.
    const Window_Twips start{start_frame.width() * TX, start_frame.height() * TY,
                             (start_frame.x() - geometry.x()) * TX,
                             (start_frame.y() - geometry.y()) * TY};
    const Work_Area_Fit fit =
        Work_Area_Rule(taskbar ? *taskbar : Taskbar_From_Screen(geometry, screen.available), SW, SH,
                       TX, TY, start);
    // An untouched window returns its exact frame, without the minimum size of 1 applied below.
    if (fit.Window == start) return start_frame;
    auto pixels = [](double twips, double per_pixel) {
        return static_cast<int>(std::lround(twips / per_pixel));
    };
    return QRect(
        geometry.x() + pixels(fit.Window.Left, TX), geometry.y() + pixels(fit.Window.Top, TY),
        std::max(1, pixels(fit.Window.Width, TX)), std::max(1, pixels(fit.Window.Height, TY)));
}

QRect Frame_In_Screen_Pixels(const QRect& frame, const QRect& screen, const QRect& available,
                             const QRect& native_screen, const QRect& native_available,
                             double ratio) {
    // Edges as coordinates: left and right (one past the last column), top and bottom.
    const auto edge = [ratio](int value, std::initializer_list<std::pair<int, int>> known) {
        // The first match wins, so the work area's edge goes before the screen's. At ratio 1.5, a
        // right edge of 911 known to be 1366 gives 1366, where scaling would give 1367.
        for (const auto& [scaled, native] : known)
            if (value == scaled) return native;
        return int(std::lround(value * ratio));
    };
    const int left = edge(frame.left(), {{available.left(), native_available.left()},
                                         {screen.left(), native_screen.left()}});
    const int right = edge(frame.right() + 1, {{available.right() + 1, native_available.right() + 1},
                                               {screen.right() + 1, native_screen.right() + 1}});
    const int top = edge(frame.top(), {{available.top(), native_available.top()},
                                       {screen.top(), native_screen.top()}});
    const int bottom = edge(frame.bottom() + 1, {{available.bottom() + 1, native_available.bottom() + 1},
                                                 {screen.bottom() + 1, native_screen.bottom() + 1}});
    // The size comes from the converted edges; scaling it separately could round the far edge off
    // its place.
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace miravel
