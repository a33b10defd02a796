// The icon files made at build time (theme PNGs and the Windows .ico) hold exactly the icon the
// window draws, at every size, so the icon has one source.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QtEndian>

#include "main_window/window_icon.h"

namespace {

const int Icon_Sizes[] = {MIRAVEL_ICON_SIZES};

QImage Drawn(int size) { return miravel::Draw_Window_Icon(size).convertToFormat(QImage::Format_RGB32); }

class Theme_Icon : public ::testing::TestWithParam<int> {};

TEST_P(Theme_Icon, IsTheDrawnIconAtItsSize) {
    const int size = GetParam();
    const QString path = QStringLiteral(MIRAVEL_ICON_DIR "/hicolor/%1x%1/apps/miravel.png").arg(size);
    QImage file(path);
    ASSERT_FALSE(file.isNull()) << path.toStdString();
    EXPECT_EQ(file.size(), QSize(size, size));
    EXPECT_EQ(file.convertToFormat(QImage::Format_RGB32), Drawn(size));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Theme_Icon, ::testing::ValuesIn(Icon_Sizes));

// Read by the layout of the format: header, one entry per image, each image a PNG at its offset.
TEST(Windows_Icon, HoldsEverySizeAsThePngOfTheDrawnIcon) {
    QFile file(QStringLiteral(MIRAVEL_ICON_DIR "/miravel.ico"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    ASSERT_GE(bytes.size(), 6);
    EXPECT_EQ(u16(0), 0);
    EXPECT_EQ(u16(2), 1);  // an icon, not a cursor
    const int count = u16(4);
    ASSERT_EQ(count, int(std::size(Icon_Sizes)));
    ASSERT_GE(bytes.size(), 6 + 16 * count);
    for (int k = 0; k < count; ++k) {
        const qsizetype entry = 6 + 16 * k;
        const int size = Icon_Sizes[k];
        SCOPED_TRACE(size);
        const int stored_side = static_cast<quint8>(bytes[entry]);
        EXPECT_EQ(stored_side == 0 ? 256 : stored_side, size);
        EXPECT_EQ(static_cast<quint8>(bytes[entry + 1]), static_cast<quint8>(bytes[entry]));
        const quint32 length = u32(entry + 8), offset = u32(entry + 12);
        ASSERT_LE(qsizetype(offset) + qsizetype(length), bytes.size());
        const QImage image = QImage::fromData(bytes.mid(offset, length), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), Drawn(size));
    }
}

}  // namespace
