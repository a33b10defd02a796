// The window fitted to the work area on a screen of more than 96 dots per inch: its frame is
// the work area to the pixel. The test is registered once for each of 110, 120 and 144 dpi
// (--screen-dpi=N), each time on an offscreen screen of 1920 x 1080 pixels at that setting.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <cmath>

#include "main_window/main_form.h"
#include "platform/qt_seam.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

class Work_Area_At_Dpi : public test::Form_Fixture {
  protected:
    void SetUp() override {
        Form_Fixture::SetUp();
        for (const QString& argument : QCoreApplication::arguments())
            if (argument.startsWith(QStringLiteral("--screen-dpi=")))
                dpi = argument.section(u'=', 1).toInt();
        if (dpi == 0) GTEST_SKIP() << "registered with a screen setting only";
        screen = Qt_Seam().Screen();
    }
    static void Settle() {
        for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
    }
    int dpi = 0;
    Screen_Metrics screen;
};

TEST_F(Work_Area_At_Dpi, TheScreenIsMeasuredInItsOwnPixels) {
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(primary->devicePixelRatio(), 1.0);
    EXPECT_EQ(primary->logicalDotsPerInchX(), dpi);
    EXPECT_DOUBLE_EQ(screen.twips_per_pixel_x, 1440.0 / dpi);
}

TEST_F(Work_Area_At_Dpi, TheFrameIsTheWorkAreaToThePixel) {
    const QRect work_areas[] = {{0, 0, 1920, 1080},
                                {0, 0, 1920, 1040},
                                {0, 40, 1920, 1040},
                                {60, 0, 1860, 1080},
                                {0, 0, 1860, 1080}};
    for (const QRect& work_area : work_areas) {
        SCOPED_TRACE(testing::Message() << work_area.x() << ',' << work_area.y() << ' '
                                        << work_area.width() << 'x' << work_area.height());
        seam.screen = screen;
        seam.screen.available = work_area;
        Main_Form& window = Make_Form();
        window.show();
        Settle();
        EXPECT_EQ(window.devicePixelRatio(), 1.0);
        EXPECT_EQ(window.frameGeometry(), work_area);
        // The controls keep their size in twips at this setting.
        EXPECT_EQ(window.Command_Open_File->width(), std::lround(1740 * dpi / 1440.0));
        form.reset();
    }
}

}  // namespace
}  // namespace miravel
