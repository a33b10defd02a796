// The main window: its controls as designed, the option rule, locking, help and the update link.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "main_window/picture_box.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

using Main_Form_Test = test::Form_Fixture;

struct Control_Row {
    const char* name;
    const char* kind;     // Qt class name
    const char* caption;  // nullptr: no caption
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

QString Caption(QWidget* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    return QString();
}

TEST_F(Main_Form_Test, ControlsMatchTheDesign) {
    Main_Form& form = Make_Form();
    for (const Control_Row& row : Controls) {
        SCOPED_TRACE(row.name);
        auto* control = form.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), row.kind);
        if (row.caption) {
            EXPECT_EQ(Caption(control), QString::fromUtf8(row.caption));
        }
        EXPECT_EQ(control->geometry(),
                  QRect(row.left / 15, row.top / 15, qRound(row.width / 15.0),
                        qRound(row.height / 15.0)));
        EXPECT_EQ(control->isEnabled(), row.enabled);
        EXPECT_EQ(!control->isHidden(), row.visible);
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
    QStringList bottom_to_top;
    for (QObject* child : form.children())
        if (child->isWidgetType() && child->parent() == &form) bottom_to_top << child->objectName();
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
    QList<QWidget*> chain;
    QWidget* at = form.Command_Open_File;
    do {
        if (order.contains(at)) chain << at;
        at = at->nextInFocusChain();
    } while (at != form.Command_Open_File && chain.size() < order.size());
    EXPECT_EQ(chain, order);
    EXPECT_EQ(form.focusWidget(), form.Command_Open_File);
}

TEST_F(Main_Form_Test, OptionRuleOffersFolderModeOnlyWithAutomaticAnalysis) {
    Main_Form& form = Make_Form();
    Set_Check_Value(form.Check_Analysis_File, 1);
    EXPECT_TRUE(form.Check_All_Files->isEnabled());
    Set_Check_Value(form.Check_All_Files, 1);

    Set_Check_Value(form.Check_Analysis_File, 0);
    EXPECT_FALSE(form.Check_All_Files->isEnabled());
    EXPECT_EQ(Check_Value(form.Check_All_Files), 0);

    Set_Check_Value(form.Check_Analysis_File, 1);
    Set_Check_Value(form.Check_All_Files, 1);
    Set_Check_Value(form.Check_Analysis_File, 2);  // grey counts as unchecked
    EXPECT_FALSE(form.Check_All_Files->isEnabled());
    EXPECT_EQ(Check_Value(form.Check_All_Files), 0);
    EXPECT_TRUE(seam.boxes.isEmpty());
}

TEST_F(Main_Form_Test, LockElementsNegatesItsArgumentAndAppliesIt) {
    Main_Form& form = Make_Form();
    const QList<QWidget*> commands = {form.Command_Open_File, form.Check_Analysis_File,
                                      form.Command_Analysis_File, form.Check_NoVisualization,
                                      form.Check_All_Files};
    bool locking = true;
    form.Lock_Elements(locking);
    EXPECT_FALSE(locking);
    for (QWidget* command : commands) EXPECT_FALSE(command->isEnabled()) << command->objectName().toStdString();
    EXPECT_TRUE(form.Command_Cancel->isEnabled());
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
    ASSERT_EQ(seam.opened.size(), 2u);
    EXPECT_EQ(seam.opened[0], QUrl::fromLocalFile(Path(QStringLiteral("Справка.doc"))));
    EXPECT_EQ(seam.opened[1].toString(),
              QStringLiteral(MIRAVEL_UPDATE_SITE "/programs.html#miravel"));
    EXPECT_TRUE(seam.opened[1].scheme() == u"http" || seam.opened[1].scheme() == u"https");
}

TEST_F(Main_Form_Test, ADisabledWindowsUpdateLinkDoesNothingAndLooksDisabled) {
    Main_Form& form = Make_Form();
    form.show();
    const QColor link_colour = form.Label_URL->palette().color(QPalette::Active, QPalette::WindowText);
    // As while the agreement window is open.
    form.setEnabled(false);
    QTest::mouseClick(form.Label_URL, Qt::LeftButton);
    EXPECT_TRUE(seam.opened.empty());
    EXPECT_NE(form.Label_URL->palette().color(QPalette::Disabled, QPalette::WindowText),
              link_colour);
    const QImage drawn = form.Label_URL->grab().toImage();
    int link_pixels = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) link_pixels += drawn.pixelColor(x, y) == link_colour;
    EXPECT_EQ(link_pixels, 0) << "the disabled link is drawn in the link's colour";
    form.setEnabled(true);
    QTest::mouseClick(form.Label_URL, Qt::LeftButton);
    EXPECT_EQ(seam.opened.size(), 1u);
}

TEST_F(Main_Form_Test, TheTickSquaresAreDrawnWholeWithinTheDesignHeight) {
    Main_Form& form = Make_Form();
    form.show();
    for (QCheckBox* box : {form.Check_Analysis_File, form.Check_All_Files}) {
        SCOPED_TRACE(box->objectName().toStdString());
        ASSERT_EQ(box->height(), 13);
        QStyleOptionButton option;
        option.initFrom(box);
        option.rect = box->rect();
        const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        EXPECT_TRUE(box->rect().contains(square))
            << square.x() << ',' << square.y() << ' ' << square.width() << 'x' << square.height();
        // Down the square's middle column the outline is met twice, at its top and its bottom
        // edge: darker than the square's inside.
        const QImage drawn = box->grab().toImage();
        const int x = square.center().x();
        const int inside = qGray(drawn.pixel(x, square.center().y()));
        int top = -1, bottom = -1;
        for (int y = 0; y < drawn.height(); ++y) {
            if (qGray(drawn.pixel(x, y)) < inside - 40) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        EXPECT_GE(top, 0);
        EXPECT_GT(bottom, square.center().y()) << "no bottom edge";
    }
}

TEST_F(Main_Form_Test, TheUpdateLinksCaptionShowsTheWholeAddressWithinItsFrame) {
    Main_Form& form = Make_Form();
    const QString site = QUrl(QStringLiteral(MIRAVEL_UPDATE_SITE)).host();
    ASSERT_FALSE(site.isEmpty());
    EXPECT_EQ(form.Label_URL->text(), QStringLiteral("Обновления: ") + site);
    // The frame clips the label: the caption must end inside the frame's width.
    EXPECT_LE(QFontMetrics(form.Label_URL->font()).horizontalAdvance(form.Label_URL->text()),
              form.Frame_URL->width());
    EXPECT_LE(QFontMetrics(form.Label_URL->font()).height(), form.Frame_URL->height());
}

TEST_F(Main_Form_Test, StartUpSetsTitleAndLogPath) {
    Main_Form& form = Make_Form();
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(Public_Functions::Program_Title, QStringLiteral("Miravel v.1.2 FINAL, 2013 г."));
    EXPECT_EQ(form.windowTitle(), Public_Functions::Program_Title);
    EXPECT_EQ(form.Log_Path, Path(QStringLiteral("Log.txt")));
}

}  // namespace
}  // namespace miravel
