// The GIF rules in both front ends: the window shows, and miravel-measure measures, a frame
// smaller than its screen over transparent (white) uncovered pixels; both refuse a first frame
// cut short.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "main_window/picture_box.h"
#include "opening/picture_image.h"
#include "support/form_fixture.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

const QRgb First = qRgb(10, 200, 30);
const QRgb Second = qRgb(40, 50, 250);

// A 4 x 3 screen whose only frame is two pixels at (1, 1), without a transparent index; the
// background index names red, which no pixel may take.
QByteArray Small_Frame_Gif() {
    QByteArray gif("GIF89a\x04\0\x03\0\x81\0\0", 13);
    gif.append("\xFF\0\0", 3);
    gif.append(char(qRed(First))).append(char(qGreen(First))).append(char(qBlue(First)));
    gif.append(char(qRed(Second))).append(char(qGreen(Second))).append(char(qBlue(Second)));
    gif.append("\0\0\0", 3);
    gif.append(",\x01\0\x01\0\x02\0\x01\0\0", 10);
    // Code size 2; the 3-bit codes clear, 1, 2, end.
    gif.append("\x02\x02\x8C\x0A\0;", 6);
    return gif;
}

QImage Expected() {
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Picture_Background());
    picture.setPixel(1, 1, First);
    picture.setPixel(2, 1, Second);
    return picture;
}

class Gif_Front_Ends_Test : public test::Form_Fixture {};

TEST_F(Gif_Front_Ends_Test, WindowShowsUncoveredPixelsAsTheBackground) {
    Write_File(QStringLiteral("small-frame.gif"), Small_Frame_Gif());
    Main_Form& form = Make_Form();
    form.Processing(Path(QStringLiteral("small-frame.gif")));
    ASSERT_TRUE(seam.boxes.isEmpty()) << seam.boxes[0].toStdString();
    EXPECT_EQ(form.Picture_Load->Image().convertToFormat(QImage::Format_RGB32), Expected());
}

TEST_F(Gif_Front_Ends_Test, WindowRefusesAFirstFrameCutShort) {
    Write_File(QStringLiteral("cut.gif"), Small_Frame_Gif().chopped(4));
    Main_Form& form = Make_Form();
    form.Processing(Path(QStringLiteral("cut.gif")));
    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Processing №481,")))
        << seam.boxes[0].toStdString();
}

// miravel-measure gives the GIF the figures of a BMP holding the expected picture, and an error
// row for the cut-short one.
TEST_F(Gif_Front_Ends_Test, MeasureAgreesWithThePictureTheRulesDescribe) {
    Write_File(QStringLiteral("small-frame.gif"), Small_Frame_Gif());
    Write_File(QStringLiteral("cut.gif"), Small_Frame_Gif().chopped(4));
    ASSERT_TRUE(Expected().save(Path(QStringLiteral("expected.bmp")), "BMP"));
    QProcess process;
    process.setProgram(test::Bin_Folder() + QStringLiteral("/miravel-measure"));
    process.setArguments({QStringLiteral("--format"), QStringLiteral("csv"),
                          QStringLiteral("--no-progress"), Path(QStringLiteral("small-frame.gif")),
                          Path(QStringLiteral("expected.bmp")), Path(QStringLiteral("cut.gif"))});
    process.start();
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 1);
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    ASSERT_GE(lines.size(), 4);
    // Everything after the path: size, the six figures and the error field.
    const auto figures = [](const QByteArray& line) { return line.mid(line.indexOf(',')); };
    EXPECT_EQ(figures(lines[1]), figures(lines[2]));
    EXPECT_TRUE(figures(lines[1]).endsWith(','));
    EXPECT_TRUE(lines[3].contains("481")) << lines[3].toStdString();
}

}  // namespace
}  // namespace miravel
