// The work-area rule, the taskbar read from the screen, and the window placed by it.

#include "main_window/work_area.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <ostream>

#include "main_window/main_form.h"
#include "main_window/work_area_rule.h"
#include "support/form_fixture.h"

// Checks how the main window is fitted to the work area, in stages from plain arithmetic to a
// built window. Tables feed taskbar edges to Work_Area_Rule, which answers in twips, and screen
// rectangles to Taskbar_From_Screen, which answers with the edges of the strip the work area
// lacks. Work_Area_Frame and Frame_In_Screen_Pixels are then checked for whole frames in pixels.
// The last group builds a Main_Form on a screen described through seam, so the screen has to be
// set before the form is made or fitted again.
void PrintTo(const QRect& r, std::ostream* out) {
    *out << '(' << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ')';
}

namespace miravel {

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload stands outside the
// unnamed namespace below, where that lookup would miss it.
void PrintTo(const Window_Twips& w, std::ostream* out) {
    *out << "{W " << w.Width << ", H " << w.Height << ", L " << w.Left << ", T " << w.Top << "}";
}

namespace {

// A 1920 x 1080 screen at 15 twips per pixel; the window starts at the design size.
constexpr double SW = 1920 * 15.0;
constexpr double SH = 1080 * 15.0;
// The order is width, height, left, top. These values come back only when the rule neither takes a
// branch nor corrects, as in TaskbarElsewhereChangesNothing.
constexpr Window_Twips Design{14964, 1176, 0, 0};

// The friend PrintTo makes GoogleTest show the row's name as the parameter; otherwise it would
// dump the struct's bytes, pointer included.
struct Rule_Row {
    const char* name;
    Taskbar_Rect taskbar;
    // 0 means that no branch held; the window may still be corrected then.
    int branch;
    // True in just those rows where one of the taskbar's edges is negative.
    bool corrected;
    Window_Twips window;
    friend void PrintTo(const Rule_Row& row, std::ostream* out) { *out << row.name; }
};

// Taskbars are edges in pixels, windows are sizes and places in twips. Left60 takes 60 * 15 = 900
// twips off the width and moves the window right by as much. HiddenOffTopEdge would get a height
// of -38 * 15 = -570 from branch 4, so the correction puts the full screen size in its place.
const Rule_Row Rule_Rows[] = {
    {"NoTaskbarFullScreenAtLeftZero", {0, 0, 0, 0}, 2, false, {SW, SH, 0, 0}},
    {"Bottom40On1080", {0, 1040, 1920, 1080}, 4, false, {SW, 1040 * 15.0, 0, 0}},
    {"Left60", {0, 0, 60, 1080}, 2, false, {SW - 60 * 15.0, SH, 60 * 15.0, 0}},
    {"Right60", {1860, 0, 1920, 1080}, 1, false, {1860 * 15.0, SH, 0, 0}},
    {"Top40", {0, 0, 1920, 40}, 3, false, {SW, SH - 40 * 15.0, 0, 40 * 15.0}},
    {"HiddenOffTopEdge", {0, -38, 1920, 2}, 4, true, {SW, SH, 0, 0}},
    {"HiddenOffLeftEdgeTakesNoBranch", {-58, 0, 2, 1080}, 0, true, {SW, SH, 0, 0}},
    // Branch 1 wins over branch 4's shape: only Left and Top decide it.
    {"RightBranchBeforeOthers", {5, 0, 1920, 1080}, 1, false, {5 * 15.0, SH, 0, 0}},
    {"TaskbarElsewhereChangesNothing", {2000, 100, 2100, 200}, 0, false, Design},
    // The correction sets the size only; the place branch 2 gave stays.
    {"NegativeRightKeepsBranchTwoLeft", {0, 1040, -5, 1080}, 2, true, {SW, SH, -75, 0}},
    {"NegativeBottomKeepsBranchThreeTop", {0, 0, 1920, -10}, 3, true, {SW, SH, 0, -150}},
};

class Work_Area_Rule_Table : public ::testing::TestWithParam<Rule_Row> {};

TEST_P(Work_Area_Rule_Table, TakesTheFirstBranchThatHolds) {
    const Rule_Row& row = GetParam();
    const Work_Area_Fit fit = Work_Area_Rule(row.taskbar, SW, SH, 15.0, 15.0, Design);
    EXPECT_EQ(fit.Branch, row.branch);
    EXPECT_EQ(fit.Corrected, row.corrected);
    EXPECT_EQ(fit.Window, row.window);
}

// The name becomes part of the test's name, so each row's must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Work_Area_Rule_Table, ::testing::ValuesIn(Rule_Rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Work_Area_Rule, ComparesScreenWidthWithRightEdgeExactly) {
    // 93 dots per inch: 1920 pixels in twips divided back is not exactly 1920.
    const double TX = 1440.0 / 93.0;
    // Guards the premise: if the division did come back to 1920, the case would no longer exercise
    // the exact comparison.
    ASSERT_NE(1920 * TX / TX, 1920.0);
    const Work_Area_Fit fit =
        Work_Area_Rule({0, 1040, 1920, 1080}, 1920 * TX, 1080 * TX, TX, TX, Design);
    // The taskbar lies at the bottom, which is branch 4 at 15 twips per pixel, but the inexact
    // quotient differs from the right edge 1920, so branch 2 takes it for a left one and leaves a
    // width of zero.
    EXPECT_EQ(fit.Branch, 2);
    EXPECT_EQ(fit.Window.Width, 1920 * TX - 1920 * TX);
}

// Different scales expose a mixed-up axis: a top bar of 40 pixels must give 40 * 10 = 400 twips,
// not 480, and a left bar of 60 must give 60 * 12 = 720, not 600.
TEST(Work_Area_Rule, UsesEachAxisOwnTwipsPerPixel) {
    const Work_Area_Fit top =
        Work_Area_Rule({0, 0, 1920, 40}, 1920 * 12.0, 1080 * 10.0, 12.0, 10.0, Design);
    EXPECT_EQ(top.Window, (Window_Twips{1920 * 12.0, 1040 * 10.0, 0, 400}));
    const Work_Area_Fit left =
        Work_Area_Rule({0, 0, 60, 1080}, 1920 * 12.0, 1080 * 10.0, 12.0, 10.0, Design);
    EXPECT_EQ(left.Window, (Window_Twips{1860 * 12.0, 1080 * 10.0, 720, 0}));
}

// Two conventions meet here: the QRects are x, y, width, height, while the taskbar is left, top,
// right, bottom.
struct Screen_Row {
    const char* name;
    QRect geometry;
    QRect available;
    Taskbar_Rect taskbar;
    friend void PrintTo(const Screen_Row& row, std::ostream* out) { *out << row.name; }
};

// In TwoPanelsTakeTheWider the top strip is 27 pixels and the bottom one 1080 - (27 + 1005) = 48,
// so the bottom one is reported. The second screen's strip starts at left 0, not 1920.
const Screen_Row Screen_Rows[] = {
    {"WholeScreenAvailable", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 0, 0}},
    {"Bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {0, 1040, 1920, 1080}},
    {"Top", {0, 0, 1920, 1080}, {0, 40, 1920, 1040}, {0, 0, 1920, 40}},
    {"Left", {0, 0, 1920, 1080}, {60, 0, 1860, 1080}, {0, 0, 60, 1080}},
    {"Right", {0, 0, 1920, 1080}, {0, 0, 1860, 1080}, {1860, 0, 1920, 1080}},
    {"SecondScreenCountsFromItsCorner",
     {1920, 0, 1280, 1024},
     {1920, 0, 1280, 994},
     {0, 994, 1280, 1024}},
    {"TwoPanelsTakeTheWider", {0, 0, 1920, 1080}, {0, 27, 1920, 1005}, {0, 1032, 1920, 1080}},
    {"WorkAreaOutsideScreenIsNoTaskbar", {0, 0, 1920, 1080}, {100, 0, 1920, 1080}, {0, 0, 0, 0}},
    {"EmptyWorkAreaIsNoTaskbar", {0, 0, 1920, 1080}, {}, {0, 0, 0, 0}},
};

class Taskbar_From_Screen_Table : public ::testing::TestWithParam<Screen_Row> {};

TEST_P(Taskbar_From_Screen_Table, IsTheStripTheWorkAreaLacks) {
    const Screen_Row& row = GetParam();
    const Taskbar_Rect taskbar = Taskbar_From_Screen(row.geometry, row.available);
    EXPECT_EQ(taskbar.Left, row.taskbar.Left);
    EXPECT_EQ(taskbar.Top, row.taskbar.Top);
    EXPECT_EQ(taskbar.Right, row.taskbar.Right);
    EXPECT_EQ(taskbar.Bottom, row.taskbar.Bottom);
}

INSTANTIATE_TEST_SUITE_P(Cases, Taskbar_From_Screen_Table, ::testing::ValuesIn(Screen_Rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the system has a taskbar window (Windows), its rectangle decides, not the work area;
// no such window reads as the zero rectangle, which gives the whole screen.
TEST(Work_Area_Frame, TakesTheTaskbarWindowWhereThereIsOne) {
    // The work area is the whole screen, so a smaller frame can come only from the taskbar
    // rectangle passed in.
    const Screen_Metrics screen{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 15.0, 15.0};
    const QRect start(0, 0, 800, 600);
    const struct {
        Taskbar_Rect taskbar;
        QRect frame;
    } rows[] = {
        {{0, 1040, 1920, 1080}, {0, 0, 1920, 1040}},
        {{0, 0, 60, 1080}, {60, 0, 1860, 1080}},
        {{1860, 0, 1920, 1080}, {0, 0, 1860, 1080}},
        {{0, 0, 0, 0}, {0, 0, 1920, 1080}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.taskbar.Left);
        EXPECT_EQ(Work_Area_Frame(screen, start, row.taskbar), row.frame);
    }
    // Without a taskbar window the work area's missing strip stands in.
    EXPECT_EQ(Work_Area_Frame({{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 15.0, 15.0}, start),
              QRect(0, 40, 1920, 1040));
}

// A frame in Qt's scaled pixels, in the screen's own: the edges on the work area's or the
// screen's edges go there exactly (Qt's rounded view of them cannot: 1366 / 1.5 = 910.67 is
// 911 scaled pixels, which is 1367 of the screen's), any other edge is scaled and rounded.
TEST(Frame_In_Screen_Pixels, PutsEdgesOnTheWorkAreaAndTheScreenExactly) {
    // In "left panel at 1.25" the scaled left edge 29 is 36 / 1.25 = 28.8 rounded; it matches the
    // work area's edge and so becomes 36 exactly. In "an edge on neither" the left edge 40 becomes
    // 40 * 1.5 = 60, while the right edge 40 + 871 = 911 is the screen's and becomes 1366, hence
    // the width 1306.
    const struct {
        const char* name;
        double ratio;
        QRect frame, screen, available, native_screen, native_available, expected;
    } rows[] = {
        {"whole screen at 1.25", 1.25, {0, 0, 1093, 614}, {0, 0, 1093, 614}, {0, 0, 1093, 614},
         {0, 0, 1366, 768}, {0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {"whole screen at 1.5", 1.5, {0, 0, 911, 512}, {0, 0, 911, 512}, {0, 0, 911, 512},
         {0, 0, 1366, 768}, {0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {"bottom panel at 1.5", 1.5, {0, 0, 911, 485}, {0, 0, 911, 512}, {0, 0, 911, 485},
         {0, 0, 1366, 768}, {0, 0, 1366, 728}, {0, 0, 1366, 728}},
        {"left panel at 1.25", 1.25, {29, 0, 1064, 614}, {0, 0, 1093, 614}, {29, 0, 1064, 614},
         {0, 0, 1366, 768}, {36, 0, 1330, 768}, {36, 0, 1330, 768}},
        {"an edge on neither is scaled", 1.5, {40, 0, 871, 512}, {0, 0, 911, 512},
         {0, 0, 911, 512}, {0, 0, 1366, 768}, {0, 0, 1366, 768}, {60, 0, 1306, 768}},
        {"second screen at 2", 2.0, {683, 0, 683, 384}, {683, 0, 683, 384}, {683, 0, 683, 384},
         {1366, 0, 1366, 768}, {1366, 0, 1366, 768}, {1366, 0, 1366, 768}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Frame_In_Screen_Pixels(row.frame, row.screen, row.available, row.native_screen,
                                         row.native_available, row.ratio),
                  row.expected);
    }
}

// The window built on a scripted screen: its frame covers the work area and stays there.
class Work_Area_Window : public test::Form_Fixture {
  protected:
    // Changes only what the seam reports; a form already built keeps its frame until
    // Fit_To_Work_Area is called.
    void Use_Screen(QRect geometry, QRect available, double twips_per_pixel = 15.0) {
        seam.screen = {geometry, available, twips_per_pixel, twips_per_pixel};
    }
    // Lets the window system deliver what a move or show produced, a bounded number of times.
    static void Settle() {
        for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
    }
};

TEST_F(Work_Area_Window, CoversTheWorkAreaWhereverTheTaskbarSits) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect work_areas[] = {{0, 0, 1920, 1040},
                                {0, 40, 1920, 1040},
                                {60, 0, 1860, 1080},
                                {0, 0, 1860, 1080},
                                {0, 0, 1920, 1080}};
    for (const QRect& work_area : work_areas) {
        SCOPED_TRACE(testing::Message() << work_area.x() << ',' << work_area.y() << ' '
                                        << work_area.width() << 'x' << work_area.height());
        Use_Screen(screen, work_area);
        Main_Form& window = Make_Form();
        window.show();
        Settle();
        EXPECT_EQ(window.frameGeometry(), work_area);
        // Equal limits are what fix the size against resizing.
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
        // Destroys this window so that the next round builds a new one on the next work area.
        form.reset();
    }
}

TEST_F(Work_Area_Window, FullWidthTaskbarFitsAtAnyDotsPerInch) {
    // The scale at which the bare rule gives a width of zero for this very taskbar; the window
    // must still come out at full width.
    Use_Screen({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1440.0 / 93.0);
    Main_Form& window = Make_Form();
    EXPECT_EQ(window.frameGeometry(), QRect(0, 0, 1920, 1040));
}

TEST_F(Work_Area_Window, SecondScreenPlacesTheWindowOnIt) {
    // The panel is 60 pixels on the left of a screen that starts at 1920, so the frame starts at
    // 1920 + 60 = 1980 and is 1280 - 60 = 1220 wide.
    Use_Screen({1920, 0, 1280, 1024}, {1980, 0, 1220, 1024});
    Main_Form& window = Make_Form();
    EXPECT_EQ(window.frameGeometry(), QRect(1980, 0, 1220, 1024));
}

TEST_F(Work_Area_Window, CannotBeMovedOrResized) {
    Use_Screen({0, 0, 1920, 1080}, {60, 0, 1860, 1080});
    Main_Form& window = Make_Form();
    window.show();
    Settle();
    window.move(300, 200);
    // Events are run before the check, so a place put back in answer to the move event counts as
    // well.
    Settle();
    EXPECT_EQ(window.frameGeometry(), QRect(60, 0, 1860, 1080));
    window.resize(400, 300);
    Settle();
    EXPECT_EQ(window.frameGeometry(), QRect(60, 0, 1860, 1080));
}

TEST_F(Work_Area_Window, FittingAgainFollowsTheNewWorkArea) {
    Use_Screen({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    Main_Form& window = Make_Form();
    // The panel goes from the bottom to the top: the size stays 1920 x 1040 and only the place
    // changes, so a fit that set the size alone would fail.
    Use_Screen({0, 0, 1920, 1080}, {0, 40, 1920, 1040});
    window.Fit_To_Work_Area();
    EXPECT_EQ(window.frameGeometry(), QRect(0, 40, 1920, 1040));
    // Fitting a second time must not leave a further Position_Keeper among the window's children.
    EXPECT_EQ(window.findChildren<Position_Keeper*>().size(), 1);
}

}  // namespace
}  // namespace miravel
