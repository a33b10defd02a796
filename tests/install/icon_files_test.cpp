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

// The Windows installer's pictures: white, with the drawn icon at its size and place.
struct Installer_Picture_Row {
    const char* name;
    QSize size;
    int icon_size;
    QPoint icon_at;
};

class Installer_Picture : public ::testing::TestWithParam<Installer_Picture_Row> {};

TEST_P(Installer_Picture, IsTheDrawnIconOnWhite) {
    const Installer_Picture_Row& row = GetParam();
    const QString path = QStringLiteral(MIRAVEL_ICON_DIR "/%1").arg(QString::fromLatin1(row.name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
    // A BMP of 24 bits a pixel, as the installer's pages take it.
    ASSERT_GE(bytes.size(), 30);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 28), 24);
    const QImage picture = QImage::fromData(bytes, "BMP").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), row.size);
    const QRect icon(row.icon_at, QSize(row.icon_size, row.icon_size));
    ASSERT_TRUE(QRect(QPoint(), row.size).contains(icon));
    EXPECT_EQ(picture.copy(icon), Drawn(row.icon_size));
    int not_white = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!icon.contains(x, y) && picture.pixel(x, y) != qRgb(255, 255, 255)) ++not_white;
    EXPECT_EQ(not_white, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Installer_Picture,
    ::testing::Values(Installer_Picture_Row{"installer-welcome.bmp", {164, 314}, 128, {18, 40}},
                      Installer_Picture_Row{"installer-header.bmp", {150, 57}, 48, {98, 4}}),
    [](const auto& info) { return info.index == 0 ? std::string("welcome") : std::string("header"); });

}  // namespace
