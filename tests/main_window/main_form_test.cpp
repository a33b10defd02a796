// The main window: its controls as designed, the option rule, locking, help and the update link.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "main_window/command_button.h"
#include "main_window/picture_box.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

using Main_Form_Test = test::Form_Fixture;

// Checks the main form against a table of its designed controls, then drives it through check
// boxes, clicks and locking, and reads back widget state and what the fixture's seam recorded.
// Control_Row feeds both the property test and the stacking test, so the order of its rows matters
// as well as their values. Two parameterised suites work without the form: one compares a button
// painted whole with the same button painted in columns, the other compares screen grabs taken
// before and after a partial repaint. The drawing tests judge real pixels, so they depend on the
// style and fonts in use.
struct Control_Row {
    const char* name;
    const char* kind;     // Qt class name
    const char* caption;  // nullptr: no caption
    // Left and top count from the control's own parent, which is why the two labels inside frames
    // stand at 0, 0.
    int left, top, width, height;  // twips
    bool enabled, visible;
    int value;  // check-box value, -1 for other kinds
};

// The control table at 15 twips per pixel.
const Control_Row Controls[] = {
    {"Check_All_Files", "QCheckBox", "Все файлы в папке", 120, 840, 2052, 192, false, true, 0},
    {"Check_Analysis_File", "QCheckBox", "И проанализировать", 120, 600, 2052, 192, true, true, 0},
    {"Frame_URL", "QFrame", nullptr, 10680, 360, 3132, 252, true, true, -1},
    {"Label_URL", "QLabel", nullptr, 0, 0, 3252, 252, true, true, -1},
    {"Frame_Percents", "QFrame", nullptr, 9600, 75, 900, 375, true, false, -1},
    {"Label_Percents", "QLabel", "100%", 0, 0, 1092, 372, true, true, -1},
    {"Command_Help", "miravel::Command_Button", "Справка", 8400, 120, 972, 372, true, true, -1},
    {"Command_Licence", "miravel::Command_Button", "Лиц. соглашение", 6480, 120, 1692, 372, true, true, -1},
    {"Command_Cancel", "miravel::Command_Button", "Отмена", 4440, 120, 1740, 375, false, true, -1},
    {"Command_Open_File", "miravel::Command_Button", "Открыть файл", 120, 120, 1740, 390, true, true, -1},
    {"Command_Analysis_File", "miravel::Command_Button", "Проанализировать текущее изображение", 2160, 120,
     1980, 390, false, true, -1},
    {"Picture_Print", "miravel::Picture_Box", nullptr, 120, 840, 480, 225, true, false, -1},
    {"Check_Licence", "QCheckBox", "(скрытое поле лиц. соглашения)", 3480, 840, 3012, 255, true,
     false, 0},
    {"Check_NoVisualization", "QCheckBox", "Без визуализации (быстрее)", 10680, 120, 2655, 255,
     true, true, 1},
    {"Picture_Load", "miravel::Picture_Box", nullptr, 0, 0, 375, 375, true, false, -1},
};

// Covers the check boxes and push buttons through their common base class, then labels. Any other
// kind yields an empty string, so a table row that gave such a control a caption would fail its
// comparison.
QString Caption(QWidget* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    return QString();
}

TEST_F(Main_Form_Test, ControlsMatchTheDesign) {
    Main_Form& form = Make_Form();
    for (const Control_Row& row : Controls) {
        SCOPED_TRACE(row.name);
        // The search goes down through all levels, so the labels nested in the frames are found
        // too. It goes by object name, which may differ from the member's spelling:
        // "Check_Licence" here is the member Check_licence.
        auto* control = form.findChild<QWidget*>(QString::fromLatin1(row.name));
        // Must stop the test here, since the checks below dereference the pointer.
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), row.kind);
        if (row.caption) {
            EXPECT_EQ(Caption(control), QString::fromUtf8(row.caption));
        }
        // Sizes are rounded while positions are divided as integers; the positions in the table
        // are all multiples of 15, so nothing is lost. For Check_All_Files, 120 and 840 give 8 and
        // 56, and 2052 by 192 gives 136.8 by 12.8, hence 137 by 13 pixels.
        EXPECT_EQ(control->geometry(),
                  QRect(row.left / 15, row.top / 15, qRound(row.width / 15.0),
                        qRound(row.height / 15.0)));
        EXPECT_EQ(control->isEnabled(), row.enabled);
        // isHidden reflects the control's own setting. isVisible would also depend on the form
        // being shown, and would be false for every control of a form not yet on the screen.
        EXPECT_EQ(!control->isHidden(), row.visible);
        // Rows with -1 are not check boxes; the cast below would give a null pointer for them.
        if (row.value >= 0) {
            EXPECT_EQ(Check_Value(qobject_cast<QCheckBox*>(control)), row.value);
        }
    }
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Miravel v.1.2 FINAL, 2013 г."));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_EQ(form.Label_URL->parentWidget(), form.Frame_URL);
    EXPECT_EQ(form.Label_Percents->parentWidget(), form.Frame_Percents);
    EXPECT_EQ(form.Label_Percents->font().pointSizeF(), 18.0);
    EXPECT_EQ(form.Label_URL->font().pointSizeF(), 9.6);
    EXPECT_EQ(form.Picture_Print->font().pointSizeF(), 9.6);
    EXPECT_EQ(form.Picture_Print->Background(), QColor(Qt::white));
}

TEST_F(Main_Form_Test, StackingPutsTheFirstControlOnTopAndThePictureBeneath) {
    Main_Form& form = Make_Form();
    // Qt keeps child widgets in stacking order, the last one on top, so walking the children gives
    // the stack from the bottom up.
    QStringList bottom_to_top;
    for (QObject* child : form.children())
        if (child->isWidgetType() && child->parent() == &form) bottom_to_top << child->objectName();
    // Prepending turns the table round: its first row, Check_All_Files, ends up last and so on
    // top, and its last row, Picture_Load, comes first and lies beneath. The two labels are left
    // out because they are children of their frames, not of the form. string_view makes the
    // comparison go by text instead of by pointer.
    QStringList expected;
    for (const Control_Row& row : Controls)
        if (row.name != std::string_view("Label_URL") && row.name != std::string_view("Label_Percents"))
            expected.prepend(QString::fromLatin1(row.name));
    EXPECT_EQ(bottom_to_top, expected);
}

TEST_F(Main_Form_Test, TabOrderStartsAtOpenFile) {
    Main_Form& form = Make_Form();
    const QList<QWidget*> order = {form.Command_Open_File, form.Command_Analysis_File,
                                   form.Picture_Load,      form.Check_NoVisualization,
                                   form.Command_Cancel,    form.Check_licence,
                                   form.Command_Licence,   form.Command_Help,
                                   form.Picture_Print,     form.Check_Analysis_File,
                                   form.Check_All_Files};
    // The focus chain is a ring that also runs through widgets outside the list, such as the form
    // itself, so only listed ones are collected. The walk tests its end after each step, because
    // it starts on the very widget it ends at.
    QList<QWidget*> chain;
    QWidget* at = form.Command_Open_File;
    do {
        if (order.contains(at)) chain << at;
        at = at->nextInFocusChain();
    } while (at != form.Command_Open_File && chain.size() < order.size());
    EXPECT_EQ(chain, order);
    // focusWidget remembers the child that was given the focus even when the window is not active,
    // so this needs no shown window.
    EXPECT_EQ(form.focusWidget(), form.Command_Open_File);
}

TEST_F(Main_Form_Test, OptionRuleOffersFolderModeOnlyWithAutomaticAnalysis) {
    Main_Form& form = Make_Form();
    Set_Check_Value(form.Check_Analysis_File, 1);
    EXPECT_TRUE(form.Check_All_Files->isEnabled());
    // Ticked so that the next step can show the box being cleared, not merely disabled.
    Set_Check_Value(form.Check_All_Files, 1);

    Set_Check_Value(form.Check_Analysis_File, 0);
    EXPECT_FALSE(form.Check_All_Files->isEnabled());
    EXPECT_EQ(Check_Value(form.Check_All_Files), 0);

    // Both boxes are set again, because the step above left folder mode cleared; without this the
    // grey case would pass trivially.
    Set_Check_Value(form.Check_Analysis_File, 1);
    Set_Check_Value(form.Check_All_Files, 1);
    Set_Check_Value(form.Check_Analysis_File, 2);  // grey counts as unchecked
    EXPECT_FALSE(form.Check_All_Files->isEnabled());
    EXPECT_EQ(Check_Value(form.Check_All_Files), 0);
    // The rule is applied silently: changing the options raises no message box.
    EXPECT_TRUE(seam.boxes.isEmpty());
}

TEST_F(Main_Form_Test, LockElementsNegatesItsArgumentAndAppliesIt) {
    Main_Form& form = Make_Form();
    const QList<QWidget*> commands = {form.Command_Open_File, form.Check_Analysis_File,
                                      form.Command_Analysis_File, form.Check_NoVisualization,
                                      form.Check_All_Files};
    // Lock_Elements changes the caller's variable, so it needs a named bool. It flips the value
    // first and uses the result as the enabled state of the commands: true comes back as false,
    // and the commands are disabled. Cancel and the percentage frame go the opposite way.
    bool locking = true;
    form.Lock_Elements(locking);
    EXPECT_FALSE(locking);
    for (QWidget* command : commands) EXPECT_FALSE(command->isEnabled()) << command->objectName().toStdString();
    EXPECT_TRUE(form.Command_Cancel->isEnabled());
    // isVisibleTo asks whether the frame would show if the form did, so the form need not be on
    // the screen.
    EXPECT_TRUE(form.Frame_Percents->isVisibleTo(&form));

    locking = false;
    form.Lock_Elements(locking);
    EXPECT_TRUE(locking);
    // Unlocking offers folder mode even with automatic analysis off.
    for (QWidget* command : commands) EXPECT_TRUE(command->isEnabled()) << command->objectName().toStdString();
    EXPECT_FALSE(form.Command_Cancel->isEnabled());
    EXPECT_FALSE(form.Frame_Percents->isVisibleTo(&form));
}

TEST_F(Main_Form_Test, HelpAndUpdateLinkOpenTheirTargets) {
    Main_Form& form = Make_Form();
    form.show();
    QTest::mouseClick(form.Command_Help, Qt::LeftButton);
    QTest::mouseClick(form.Label_URL, Qt::LeftButton);
    // Stops the test unless both clicks were recorded, since both entries are read below, in click
    // order.
    ASSERT_EQ(seam.opened.size(), 2u);
    EXPECT_EQ(seam.opened[0], QUrl::fromLocalFile(Path(QStringLiteral("Справка.doc"))));
    // The macro is joined to the literal beside it at compile time, so it has to be a string
    // literal itself.
    EXPECT_EQ(seam.opened[1].toString(),
              QStringLiteral(MIRAVEL_UPDATE_SITE "/programs.html#miravel"));
    EXPECT_TRUE(seam.opened[1].scheme() == u"http" || seam.opened[1].scheme() == u"https");
}

TEST_F(Main_Form_Test, ADisabledWindowsUpdateLinkDoesNothingAndLooksDisabled) {
    Main_Form& form = Make_Form();
    form.show();
    // Taken while the label is still enabled, as the reference for both the palette check and the
    // pixel count.
    const QColor link_colour = form.Label_URL->palette().color(QPalette::Active, QPalette::WindowText);
    // As while the agreement window is open.
    form.setEnabled(false);
    QTest::mouseClick(form.Label_URL, Qt::LeftButton);
    EXPECT_TRUE(seam.opened.empty());
    EXPECT_NE(form.Label_URL->palette().color(QPalette::Disabled, QPalette::WindowText),
              link_colour);
    // The palette alone does not prove what is painted, since rich text, for example, can bring
    // its own colours. The label is therefore drawn in its disabled state and searched for the
    // exact link colour.
    const QImage drawn = form.Label_URL->grab().toImage();
    int link_pixels = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) link_pixels += drawn.pixelColor(x, y) == link_colour;
    EXPECT_EQ(link_pixels, 0) << "the disabled link is drawn in the link's colour";
    form.setEnabled(true);
    QTest::mouseClick(form.Label_URL, Qt::LeftButton);
    // Exactly one: the click made while the form was disabled was neither acted on nor kept for
    // later.
    EXPECT_EQ(seam.opened.size(), 1u);
}

TEST_F(Main_Form_Test, TheTickSquaresAreDrawnWholeWithinTheDesignHeight) {
    Main_Form& form = Make_Form();
    form.show();
    for (QCheckBox* box : {form.Check_Analysis_File, form.Check_All_Files}) {
        SCOPED_TRACE(box->objectName().toStdString());
        // The design height of 192 twips is 12.8 pixels, rounded to 13, which leaves little room
        // for the square.
        ASSERT_EQ(box->height(), 13);
        QStyleOptionButton option;
        option.initFrom(box);
        option.rect = box->rect();
        // The style itself says where it puts the indicator, so the test does not depend on one
        // style's measurements.
        const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        EXPECT_TRUE(box->rect().contains(square))
            << square.x() << ',' << square.y() << ' ' << square.width() << 'x' << square.height();
        // Down the square's middle column the outline is met twice, at its top and its bottom
        // edge: darker than the square's inside.
        const QImage drawn = box->grab().toImage();
        const int x = square.center().x();
        // The centre pixel stands for the square's inside. This relies on both boxes being
        // unticked, as designed, since a tick could darken the centre.
        const int inside = qGray(drawn.pixel(x, square.center().y()));
        int top = -1, bottom = -1;
        for (int y = 0; y < drawn.height(); ++y) {
            // A margin of 40 grey levels keeps faint shading from counting as outline: with an
            // inside of 255, only values below 215 count. The first such row becomes top and the
            // last becomes bottom.
            if (qGray(drawn.pixel(x, y)) < inside - 40) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        EXPECT_GE(top, 0);
        // If the lower edge were cut off, the last dark row would be the upper edge, above the
        // centre, or -1 if there were none.
        EXPECT_GT(bottom, square.center().y()) << "no bottom edge";
    }
}

TEST_F(Main_Form_Test, TheUpdateLinksCaptionShowsTheWholeAddressWithinItsFrame) {
    Main_Form& form = Make_Form();
    const QString site = QUrl(QStringLiteral(MIRAVEL_UPDATE_SITE)).host();
    // An address without a scheme has no host in QUrl; the caption check below would then compare
    // against a bare prefix.
    ASSERT_FALSE(site.isEmpty());
    EXPECT_EQ(form.Label_URL->text(), QStringLiteral("Обновления: ") + site);
    // The frame clips the label: the caption must end inside the frame's width.
    EXPECT_LE(QFontMetrics(form.Label_URL->font()).horizontalAdvance(form.Label_URL->text()),
              form.Frame_URL->width());
    EXPECT_LE(QFontMetrics(form.Label_URL->font()).height(), form.Frame_URL->height());
}

// Sizes here are in pixels, unlike the twips of Control_Row: 116 by 25 is the designed 1740 by 375
// of Command_Cancel, and 132 by 26 the 1980 by 390 of Command_Analysis_File.
struct Button_Case {
    const char* caption;
    int width, height;
    bool enabled;
};

class Command_Button_Test : public ::testing::TestWithParam<Button_Case> {};

// A button repainted one column at a time (as the picture beneath it is drawn) looks as when
// painted whole: its caption is drawn wherever it reaches, however little of it a part holds.
TEST_P(Command_Button_Test, RepaintedColumnByColumnLooksAsPaintedWhole) {
    const Button_Case& c = GetParam();
    Command_Button button(QString::fromUtf8(c.caption), nullptr);
    button.resize(c.width, c.height);
    button.setEnabled(c.enabled);
    QImage whole(button.size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    button.render(&whole);
    QImage columns(button.size(), QImage::Format_ARGB32_Premultiplied);
    columns.fill(Qt::transparent);
    // The region picks column x of the button and the offset puts it at column x of the image.
    // Without the offset each column would land at the left edge, since render places the region's
    // corner at the target point.
    for (int x = 0; x < c.width; ++x)
        button.render(&columns, QPoint(x, 0), QRegion(x, 0, 1, c.height));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(columns.pixel(x, y), whole.pixel(x, y)) << "at " << x << ", " << y;
    // The caption shows: a blank button would pass the comparison as well.
    QImage blank(button.size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    button.setText(QString());
    button.render(&blank);
    EXPECT_NE(whole, blank);
}

// Tests are named by index because googletest allows only ASCII letters, digits and underscores in
// names, which rules out the captions.
INSTANTIATE_TEST_SUITE_P(
    Captions, Command_Button_Test,
    ::testing::Values(Button_Case{"Отмена", 116, 25, true}, Button_Case{"Отмена", 116, 25, false},
                      // Two lines, the longer one nearly as wide as the button.
                      Button_Case{"Проанализировать текущее изображение", 132, 26, true},
                      Button_Case{"Wj|gÅ", 20, 25, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Main_Form_Test, StartUpSetsTitleAndLogPath) {
    Main_Form& form = Make_Form();
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(Public_Functions::Program_Title, QStringLiteral("Miravel v.1.2 FINAL, 2013 г."));
    EXPECT_EQ(form.windowTitle(), Public_Functions::Program_Title);
    EXPECT_EQ(form.Log_Path, Path(QStringLiteral("Log.txt")));
}

struct Repaint_Case {
    const char* name;
    QRect changed;  // in the picture area
};

class Picture_Box_Repaint_Test : public ::testing::TestWithParam<Repaint_Case> {};

// A repaint shows the area's picture at its own place in the window, the background where the
// picture does not reach, and leaves alone what lies outside the repainted part or under a
// control on top.
TEST_P(Picture_Box_Repaint_Test, ShowsThePictureOnScreenWhereRepainted) {
    const QRect changed = GetParam().changed;
    QWidget window;
    window.setFixedSize(60, 40);
    auto* box = new Picture_Box(&window);
    // The offset from the window's corner is not zero and differs in x and y, so mixing up window
    // and box coordinates shows as wrong pixels.
    box->setGeometry(13, 7, 30, 20);
    box->Set_Background(QColor(10, 20, 30));
    auto* cover = new QFrame(&window);
    // Created after the box, so it lies on top. It spans window columns 30 to 35, which are
    // columns 17 to 22 of the box.
    cover->setGeometry(30, 0, 6, 40);
    cover->setAutoFillBackground(true);
    QPalette cover_colours = cover->palette();
    cover_colours.setColor(QPalette::Window, QColor(200, 0, 200));
    cover->setPalette(cover_colours);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Lets pending paints finish, so that the first grab is a settled baseline.
    QCoreApplication::processEvents();

    // Narrower and lower than the area: its right and bottom edges show the background.
    QImage picture(25, 16, QImage::Format_RGB32);
    // Red grows with x and green with y, neither overflowing (at most 208 and 195), so each pixel
    // differs from its neighbours and a shift by even one pixel is noticed.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(40 + 7 * x, 30 + 11 * y, (x * y) % 256));
    const QImage before =
        window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // Taken without an update of its own: only the explicit repaint may show it.
    box->Image() = picture;
    // Has to paint at once: the second grab follows without any event processing in between.
    box->Refresh(changed);

    const QImage after =
        window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // The loops below read both grabs and the widgets' geometry with the same coordinates, which
    // holds only when one grabbed pixel is one window pixel.
    ASSERT_EQ(after.size(), window.size());
    int wrong = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            // The cover is tested first, then the repainted part, and everything else must equal
            // the first grab. For BeyondThePicture, the box area from 20, 10 to 29, 19 holds
            // picture only up to column 24 and row 15, and background beyond. ColumnUnderTheCover
            // falls on window column 32, so there the cover's colour must remain.
            const QPoint in_box = QPoint(x, y) - box->pos();
            QRgb want = before.pixel(x, y);
            if (cover->geometry().contains(x, y))
                want = qRgb(200, 0, 200);
            else if (box->rect().contains(in_box) && changed.contains(in_box))
                want = picture.rect().contains(in_box) ? picture.pixel(in_box) : qRgb(10, 20, 30);
            wrong += after.pixel(x, y) != want;
        }
    EXPECT_EQ(wrong, 0);
    // Drawn anywhere else (here into a picture of its own), the area looks the same.
    const QImage grabbed = box->grab(changed).toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < grabbed.height(); ++y)
        for (int x = 0; x < grabbed.width(); ++x) {
            // The grab starts at the corner of the changed part, so its pixel 0, 0 is
            // changed.topLeft() in the box.
            const QPoint in_box = changed.topLeft() + QPoint(x, y);
            wrong += grabbed.pixel(x, y) !=
                     (picture.rect().contains(in_box) ? picture.pixel(in_box) : qRgb(10, 20, 30));
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, Picture_Box_Repaint_Test,
                         ::testing::Values(Repaint_Case{"OneColumn", QRect(4, 0, 1, 20)},
                                           Repaint_Case{"ColumnUnderTheCover", QRect(19, 0, 1, 20)},
                                           Repaint_Case{"BeyondThePicture", QRect(20, 10, 10, 10)},
                                           Repaint_Case{"Whole", QRect(0, 0, 30, 20)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace miravel
