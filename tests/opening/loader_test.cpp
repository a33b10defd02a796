// Picture loading: what files of every kind give, pixel for pixel, and how bad files are refused.

#include <gtest/gtest.h>

#include <QBuffer>
#include <atomic>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include "test_system_calls.h"
#include "support/address_space.h"
#include <functional>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "opening/picture_image.h"
#include "platform/control_group.h"
#include "platform/memory.h"
#include "opening/bmp_decoder.h"
#include "opening/jpeg_decoder.h"
#include "support/hostile_pictures.h"
#include "support/piece_inputs.h"

namespace miravel {
namespace {

// An unusual background, so a pixel that took it cannot be mistaken for white or black.
const QColor Under(1, 2, 3);
const QRgb U = qRgb(1, 2, 3);

int Error_Of(const std::function<void()>& load) {
    try {
        load();
    } catch (const Miravel_Error& error) {
        return error.number();
    }
    return 0;
}

std::vector<std::vector<QRgb>> Pixels(const QImage& image) {
    std::vector<std::vector<QRgb>> rows;
    for (int y = 0; y < image.height(); ++y) {
        rows.emplace_back();
        for (int x = 0; x < image.width(); ++x) rows.back().push_back(image.pixel(x, y));
    }
    return rows;
}

void Put16(QByteArray& out, std::uint32_t v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
void Put32(QByteArray& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A BMP file written field by field, so each case can hold exactly the oddity it tests.
struct Bmp {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint32_t bpp = 24;
    std::uint32_t compression = 0;
    std::uint32_t header = 40;
    std::vector<std::uint32_t> masks;
    std::vector<QRgb> palette;
    std::uint32_t colours_used = 0;
    QByteArray pixels;
    std::int64_t pixel_offset = -1;

    QByteArray Bytes() const {
        QByteArray info;
        Put32(info, header);
        Put32(info, std::uint32_t(width));
        Put32(info, std::uint32_t(height));
        Put16(info, 1);
        Put16(info, bpp);
        Put32(info, compression);
        Put32(info, std::uint32_t(pixels.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, colours_used != 0 ? colours_used : std::uint32_t(palette.size()));
        Put32(info, 0);
        std::vector<std::uint32_t> m = masks;
        m.resize(4, 0);
        if (header >= 52) for (int i = 0; i < 3; ++i) Put32(info, m[i]);
        if (header >= 56) Put32(info, m[3]);
        info.resize(header, '\0');
        if (header == 40) for (std::uint32_t mask : masks) Put32(info, mask);
        for (QRgb c : palette) {
            info.append(char(qBlue(c)));
            info.append(char(qGreen(c)));
            info.append(char(qRed(c)));
            info.append('\0');
        }
        const std::uint32_t offset =
            pixel_offset >= 0 ? std::uint32_t(pixel_offset) : std::uint32_t(14 + info.size());
        QByteArray file("BM");
        Put32(file, std::uint32_t(14 + info.size() + pixels.size()));
        Put32(file, 0);
        Put32(file, offset);
        return file + info + pixels;
    }
};

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);
const QRgb White = qRgb(255, 255, 255);
const QRgb Black = qRgb(0, 0, 0);

struct Bmp_Case {
    const char* name;
    Bmp bmp;
    std::vector<std::vector<QRgb>> expected;  // top row first
};

std::vector<Bmp_Case> Bmp_Cases() {
    std::vector<Bmp_Case> cases;
    {
        Bmp b;  // 5-5-5: white must come out 255, not 248
        b.width = 2, b.bpp = 16, b.pixels = Bytes({0xFF, 0x7F, 0x00, 0x7C});
        cases.push_back({"SixteenBitWhiteIsFullScale", b, {{White, Red}}});
    }
    {
        Bmp b;
        b.width = 2, b.bpp = 16, b.compression = 3, b.masks = {0xF800, 0x07E0, 0x001F};
        b.pixels = Bytes({0xFF, 0xFF, 0xE0, 0x07});
        cases.push_back({"SixteenBitFiveSixFiveFields", b, {{White, Green}}});
    }
    {
        Bmp b;  // 10-10-10-2 with alpha: opaque red, then a third-opaque white over the background
        b.width = 2, b.bpp = 32, b.compression = 3, b.header = 56;
        b.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
        b.pixels = Bytes({0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
        const auto mix = [](int c, int under) { return (c * 85 + under * 170 + 127) / 255; };
        cases.push_back({"TenBitChannelsAndTwoBitAlpha", b,
                         {{Red, qRgb(mix(255, 1), mix(255, 2), mix(255, 3))}}});
    }
    {
        Bmp b;  // the fourth byte of plain 32-bit pixels is padding, not transparency
        b.width = 1, b.bpp = 32, b.pixels = Bytes({0x00, 0xFF, 0x00, 0x00});
        cases.push_back({"PlainThirtyTwoBitsHaveNoAlpha", b, {{Green}}});
    }
    {
        Bmp b;  // masks in an unusual order must be read, not assumed
        b.width = 1, b.bpp = 32, b.compression = 3, b.masks = {0x000000FF, 0xFF000000, 0x00FF0000};
        b.pixels = Bytes({0xFF, 0x00, 0x00, 0x00});
        cases.push_back({"BitfieldsInAnyOrder", b, {{Red}}});
    }
    {
        Bmp b;  // RLE8: a delta skips two pixels, the bitmap ends before the top row
        b.width = 4, b.height = 2, b.bpp = 8, b.compression = 1, b.palette = {Black, Red};
        b.pixels = Bytes({1, 1, 0, 2, 2, 0, 1, 1, 0, 0, 0, 1});
        cases.push_back({"RunLengthSkipsTakeTheBackground", b, {{U, U, U, U}, {Red, U, U, Red}}});
    }
    {
        Bmp b;  // RLE8: a run longer than the row stops at the row's end
        b.width = 2, b.height = 2, b.bpp = 8, b.compression = 1, b.palette = {Black, Red};
        b.pixels = Bytes({5, 1, 0, 1});
        cases.push_back({"RunPastTheRowEndIsCut", b, {{U, U}, {Red, Red}}});
    }
    {
        Bmp b;  // RLE4: nibbles alternate, absolute runs padded to 16 bits
        b.width = 5, b.height = 1, b.bpp = 4, b.compression = 2, b.palette = {Black, Red, Green};
        b.pixels = Bytes({2, 0x12, 0, 3, 0x21, 0x10, 0, 1});
        cases.push_back({"RunLengthFourBits", b, {{Red, Green, Green, Red, Red}}});
    }
    {
        Bmp b;  // 24 bits, 2x2, the last row's padding left out
        b.width = 2, b.height = 2, b.pixels = Bytes({0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 255});
        cases.push_back({"LastRowWithoutPadding", b, {{Green, Red}, {Red, Green}}});
    }
    {
        Bmp b;  // an alpha mask whose bits are 0 everywhere: written by a program that knows no alpha
        b.width = 2, b.bpp = 32, b.compression = 3, b.header = 124;
        b.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        b.pixels = Bytes({0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00});
        cases.push_back({"AlphaZeroEverywhereIsOpaque", b, {{Red, Green}}});
    }
    {
        Bmp b;  // the same with one pixel's alpha set: the other one is transparent
        b.width = 2, b.bpp = 32, b.compression = 3, b.header = 108;
        b.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        b.pixels = Bytes({0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00});
        cases.push_back({"AlphaZeroBesideOpaqueIsTransparent", b, {{Red, U}}});
    }
    {
        Bmp b;  // an index past a one-colour palette
        b.width = 2, b.bpp = 8, b.palette = {Red}, b.colours_used = 1;
        b.pixels = Bytes({0, 5, 0, 0});
        cases.push_back({"IndexPastThePaletteIsBlack", b, {{Red, Black}}});
    }
    {
        Bmp b;  // negative height: the first stored row is the top one
        b.width = 1, b.height = -2, b.pixels = Bytes({0, 0, 255, 0, 0, 255, 0, 0});
        cases.push_back({"TopDownRows", b, {{Red}, {Green}}});
    }
    {
        Bmp b;  // 1 bit a pixel, white first in the palette
        b.width = 3, b.bpp = 1, b.palette = {White, Black}, b.pixels = Bytes({0x40, 0, 0, 0});
        cases.push_back({"OneBitGoesThroughThePalette", b, {{White, Black, White}}});
    }
    return cases;
}

void PrintTo(const Bmp_Case& c, std::ostream* out) { *out << c.name; }

class Bmp_Decoding_Test : public ::testing::TestWithParam<Bmp_Case> {};

TEST_P(Bmp_Decoding_Test, GivesThePixelsTheFileHolds) {
    const QImage image = Load_Picture_From_Memory(GetParam().bmp.Bytes(), Under);
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(Pixels(image), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Bmp_Decoding_Test, ::testing::ValuesIn(Bmp_Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal_Case {
    const char* name;
    std::function<QByteArray()> bytes;
    int error;
};

// Bytes of a literal that holds NULs, without its terminator.
template <std::size_t N>
QByteArray Literal(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

QByteArray Small_Bmp(const std::function<void(Bmp&)>& change) {
    Bmp b;
    b.width = 2, b.height = 2, b.pixels = QByteArray(16, '\x10');
    change(b);
    return b.Bytes();
}

void PrintTo(const Refusal_Case& c, std::ostream* out) { *out << c.name; }

class Refusal_Test : public ::testing::TestWithParam<Refusal_Case> {};

TEST_P(Refusal_Test, RefusesWithItsError) {
    const QByteArray bytes = GetParam().bytes();
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(bytes, Under); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Refusal_Test,
    ::testing::Values(
        Refusal_Case{"NoSuchHeaderSize", [] { return Small_Bmp([](Bmp& b) { b.header = 66; }); }, 481},
        Refusal_Case{"ZeroWidth", [] { return Small_Bmp([](Bmp& b) { b.width = 0; }); }, 481},
        Refusal_Case{"NegativeWidth", [] { return Small_Bmp([](Bmp& b) { b.width = -2; }); }, 481},
        Refusal_Case{"ThirtyThousandBits", [] { return Small_Bmp([](Bmp& b) { b.bpp = 30000; }); }, 481},
        Refusal_Case{"PalettePastTheEnd",
                     [] { return Small_Bmp([](Bmp& b) { b.bpp = 8, b.colours_used = 0xFF000006; }); }, 481},
        Refusal_Case{"PixelsPastTheEnd",
                     [] { return Small_Bmp([](Bmp& b) { b.pixel_offset = 0x7FFFFF00; }); }, 481},
        Refusal_Case{"TopDownRunLengths",
                     [] { return Small_Bmp([](Bmp& b) { b.bpp = 8, b.compression = 1, b.height = -2, b.palette = {Red}; }); }, 481},
        Refusal_Case{"EmbeddedJpeg", [] { return Small_Bmp([](Bmp& b) { b.compression = 4; }); }, 481},
        Refusal_Case{"SplitMask",
                     [] { return Small_Bmp([](Bmp& b) { b.bpp = 16, b.compression = 3, b.masks = {0x7C01, 0x03E0, 0x001E}; }); },
                     481},
        Refusal_Case{"MorePixelsThanTheAnalysisMeasures",
                     [] { return Small_Bmp([](Bmp& b) { b.width = 40000, b.height = 20000; }); }, 7},
        Refusal_Case{"PixelRowsCutShort",
                     [] { return Small_Bmp([](Bmp& b) { b.pixels.chop(3); }); }, 481},
        Refusal_Case{"RunLengthsEndWithoutEndCode",
                     [] { return Small_Bmp([](Bmp& b) { b.bpp = 8, b.compression = 1, b.palette = {Red}, b.pixels = Bytes({2, 0, 0, 0}); }); },
                     481},
        Refusal_Case{"AbsoluteRunCutByTheEnd",
                     [] { return Small_Bmp([](Bmp& b) { b.bpp = 8, b.compression = 1, b.palette = {Red}, b.pixels = Bytes({0, 4, 0, 0}); }); },
                     481},
        Refusal_Case{"HeaderOnly", [] { return Literal("BM\x10\0\0\0"); }, 481},
        Refusal_Case{"TextNamedAsAPicture", [] { return QByteArray("This is not a picture.\n"); }, 481},
        Refusal_Case{"GifCutInsideItsFirstFrame",
                     [] { return Literal("GIF89a\x02\0\x02\0\x80\0\0\0\0\0\xFF\xFF\xFF,\0\0\0\0\x02\0\x02\0\0\x02\x05\x84"); },
                     481},
        Refusal_Case{"GifWithoutAFrame", [] { return Literal("GIF89a\x02\0\x02\0\0\0\0;"); }, 481}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Memory_Test, RefusesWhatWouldNotFitBeforeAllocatingIt) {
    // 10000 x 10000 in a few bytes of run lengths that end at once: 400 MB of pixels against a
    // 64 MB allowance.
    const QByteArray big = Small_Bmp([](Bmp& b) {
        b.width = 10000, b.height = 10000, b.bpp = 8, b.compression = 1, b.palette = {Red};
        b.pixels = Bytes({0, 1});
    });
    loading::Limit_Picture_Memory(64 << 20);
    const int refused = Error_Of([&] { Load_Picture_From_Memory(big, Under); });
    const int small = Error_Of([&] { Load_Picture_From_Memory(Small_Bmp([](Bmp&) {}), Under); });
    loading::Limit_Picture_Memory(0);
    EXPECT_EQ(refused, 7);
    EXPECT_EQ(small, 0);
}

QImage Test_Picture(int width, int height) { return test::Photo_Like(width, height); }

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

QImage Read_With_Qt(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// A picture of width x height in a few bytes: run lengths that end at once.
QByteArray Blank_Bmp(int width, int height) {
    return Small_Bmp([&](Bmp& b) {
        b.width = width, b.height = height, b.bpp = 8, b.compression = 1, b.palette = {Red};
        b.pixels = Bytes({0, 1});
    });
}

// Limits the loads of one test to `bytes` and lifts the limit however the test ends.
struct Memory_Ceiling {
    explicit Memory_Ceiling(std::int64_t bytes) { loading::Limit_Picture_Memory(bytes); }
    ~Memory_Ceiling() { loading::Limit_Picture_Memory(0); }
};

struct Qt_Size_Case {
    const char* name;
    std::function<QByteArray()> bytes;
};

void PrintTo(const Qt_Size_Case& c, std::ostream* out) { *out << c.name; }

class Qt_Size_Test : public ::testing::TestWithParam<Qt_Size_Case> {};

// Formats Qt's readers decode are checked against memory on the picture they would make, before
// they allocate it: a few bytes that declare 20000 x 20000 are refused at once.
TEST_P(Qt_Size_Test, TooLargeForMemoryIsRefusedBeforeReading) {
    const QByteArray bytes = GetParam().bytes();
    const Memory_Ceiling ceiling(256 << 20);
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(bytes); }), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Qt_Size_Test,
    ::testing::Values(
        Qt_Size_Case{"Png", [] { return test::Png_Declaring(20000, 20000); }},
        Qt_Size_Case{"PngInsideAnIcon", [] { return test::Icon_Holding(test::Png_Declaring(20000, 20000)); }},
        Qt_Size_Case{"BitmapInsideAnIcon",
                     [] {
                         // An icon's bitmap: its header without the file header, twice as high.
                         return test::Icon_Holding(Small_Bmp([](Bmp& b) {
                                                       b.width = 20000, b.height = 40000;
                                                   }).mid(14, 40));
                     }},
        Qt_Size_Case{"PortablePixmap", [] { return QByteArray("P6\n20000 20000\n255\n"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Icon_Test, MorePixelsThanMeasuredInsideAnIconIsTooLarge) {
    // 30000 x 30000 inside a directory that says 256 x 256: error 7, not 3.6 GB taken first.
    const QByteArray icon = test::Icon_Holding(test::Png_Declaring(30000, 30000));
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(icon); }), 7);
}

TEST(Icon_Test, BillionsOfPixelsEachWayInsideAnIconAreTooLarge) {
    // Found by the fuzzer: the memory sums for such a size overflowed before the claim refused it.
    const QByteArray icon = test::Icon_Holding(test::Png_Declaring(1'000'000'000, 1'000'000'000));
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(icon); }), 7);
}

TEST(Icon_Test, PngInsideAnIconHasItsPixels) {
    const QImage source = Test_Picture(40, 30);
    const QImage image = Load_Picture_From_Memory(test::Icon_Holding(Encoded(source, "PNG")));
    EXPECT_EQ(Pixels(image), Pixels(source));
}

TEST(Memory_Budget_Test, APictureHoldsItsMemoryUntilItsLastCopyIsGone) {
    // 16 MB of pixels, claimed with 16 MB to spare while it is decoded.
    const QByteArray bmp = Blank_Bmp(2000, 2000);
    const Memory_Ceiling ceiling(40 << 20);
    std::optional<QImage> first = Load_Picture_From_Memory(bmp);
    QImage copy = *first;
    first.reset();
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(bmp); }), 7);
    copy = QImage();
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(bmp); }), 0);
}

// The window's QImage is the loader's picture itself, no copy: its memory goes back only when
// the image and every copy of the picture are gone, whichever goes first.
TEST(Memory_Budget_Test, AnImageSharesItsPicturesMemory) {
    const QByteArray bmp = Blank_Bmp(2000, 2000);
    const Memory_Ceiling ceiling(40 << 20);
    for (const bool image_first : {true, false}) {
        std::optional<loading::Picture> picture = loading::Load_From_Memory(bmp);
        std::optional<QImage> image = loading::As_Image(*picture);
        EXPECT_EQ(image->constBits(), picture->Bits());
        EXPECT_EQ(image->format(), QImage::Format_RGB32);
        EXPECT_EQ(image->bytesPerLine(), picture->Bytes_Per_Line());
        const auto let_go = [&](bool of_image) {
            if (of_image) {
                image.reset();
            } else {
                picture.reset();
            }
        };
        let_go(image_first);
        EXPECT_EQ(Error_Of([&] { loading::Load_From_Memory(bmp); }), 7) << image_first;
        let_go(!image_first);
        EXPECT_EQ(Error_Of([&] { loading::Load_From_Memory(bmp); }), 0) << image_first;
    }
}

// Picture memory of any size, around the huge pages it is laid out in, is there to its last
// byte.
TEST(Picture_Memory_Test, HoldsEveryByteOfItsSize) {
    constexpr std::size_t Huge = 2 << 20;
    for (const std::size_t bytes : {std::size_t(1), std::size_t(4096), Huge - 1, Huge, Huge + 1,
                                    2 * Huge + 12345}) {
        const platform::Picture_Memory memory = platform::Allocate_Picture_Memory(bytes);
        ASSERT_NE(memory.start, nullptr) << bytes;
        std::memset(memory.start, 0xA5, bytes);
        EXPECT_EQ(memory.start[0], 0xA5) << bytes;
        EXPECT_EQ(memory.start[bytes - 1], 0xA5) << bytes;
        platform::Free_Picture_Memory(memory.token);
    }
}

// Preparing memory ahead of its writer leaves what it holds, written or not, for any stretch,
// also one that starts or ends inside a page.
TEST(Picture_Memory_Test, PreparingLeavesTheContentsAsTheyAre) {
    constexpr std::size_t Bytes = (2 << 20) * 3 + 777;
    const platform::Picture_Memory memory = platform::Allocate_Picture_Memory(Bytes);
    ASSERT_NE(memory.start, nullptr);
    const auto written = [](std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); };
    // The first half written, the rest as the system gave it: zero.
    for (std::size_t i = 0; i < Bytes / 2; ++i) memory.start[i] = written(i);
    platform::Prepare_Picture_Memory(memory.start + 100, 5000);
    platform::Prepare_Picture_Memory(memory.start + 4095, Bytes - 4095);
    for (std::size_t i = 0; i < Bytes; ++i)
        ASSERT_EQ(memory.start[i], i < Bytes / 2 ? written(i) : 0) << i;
    platform::Free_Picture_Memory(memory.token);
}

// Keeps what every row held when the decoder said it was written.
struct Row_Copier final : loading::Row_Watcher {
    loading::Picture frame;
    std::vector<unsigned char> copy;
    int written = 0;
    int starts = 0;
    bool in_order = true;
    void Started(const loading::Picture& picture) noexcept override {
        ++starts;
        frame = picture;
        copy.assign(std::size_t(picture.Bytes_Per_Line()) * picture.Height(), 0);
        written = 0;
    }
    void Rows_Written(int rows) noexcept override {
        if (rows <= written || rows > frame.Height()) {
            in_order = false;
            return;
        }
        const std::ptrdiff_t stride = frame.Bytes_Per_Line();
        std::memcpy(copy.data() + written * stride, frame.Bits() + written * stride,
                    std::size_t((rows - written) * stride));
        written = rows;
    }
};

// The JPEG decoder tells its watcher of the picture before the first row and of the rows as it
// writes them, top to bottom: what a row holds when told is what it holds at the end, for
// sequential and progressive files. The other decoders tell nothing.
TEST(Row_Watcher_Test, TheJpegDecoderTellsOfEachRowOnceItIsFinal) {
    for (const bool progressive : {false, true}) {
        test::Jpeg_Options options;
        options.progressive = progressive;
        const QByteArray jpeg = test::Encode_Jpeg(Test_Picture(333, 250), options);
        Row_Copier copier;
        loading::Picture picture;
        {
            const loading::Watch_Rows watching(copier);
            picture = loading::Load_From_Memory(jpeg);
        }
        SCOPED_TRACE(progressive ? "progressive" : "sequential");
        EXPECT_EQ(copier.starts, 1);
        EXPECT_TRUE(copier.in_order);
        EXPECT_EQ(copier.written, picture.Height());
        EXPECT_EQ(copier.frame.Bits(), picture.Bits());
        EXPECT_EQ(std::memcmp(copier.copy.data(), picture.Bits(), copier.copy.size()), 0);
    }
    Row_Copier copier;
    {
        const loading::Watch_Rows watching(copier);
        loading::Load_From_Memory(Encoded(Test_Picture(40, 30), "BMP"));
    }
    EXPECT_EQ(copier.starts, 0);
    EXPECT_EQ(loading::Current_Row_Watcher(), nullptr);
}

TEST(Memory_Budget_Test, WorkersThatWaitAllGetTheirPictures) {
    const QByteArray bmp = Blank_Bmp(2000, 2000);
    const QByteArray too_big = Blank_Bmp(4000, 4000);
    const Memory_Ceiling ceiling(40 << 20);
    std::vector<int> errors(6 * 4, -1);
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
        workers.emplace_back([&, w] {
            loading::Wait_For_Memory_Of_Others(true);
            for (int k = 0; k < 3; ++k)
                errors[std::size_t(w * 4 + k)] = Error_Of([&] {
                    const QImage picture = Load_Picture_From_Memory(bmp);
                    // Measured a while, as miravel-measure's workers do.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                });
            // Too large even alone: fails once nobody else holds memory, never waits forever.
            errors[std::size_t(w * 4 + 3)] = Error_Of([&] { Load_Picture_From_Memory(too_big); });
        });
    for (std::thread& worker : workers) worker.join();
    for (int w = 0; w < 6; ++w) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(errors[std::size_t(w * 4 + k)], 0) << w << ' ' << k;
        EXPECT_EQ(errors[std::size_t(w * 4 + 3)], 7) << w;
    }
}

// An allowance given to one call: a 2000 x 2000 picture claims its 16 MB and the margin while
// it is decoded, under every allowance alive on the thread, whether or not the thread would
// wait for others' memory.
constexpr std::int64_t Blank_Bytes = 2000 * 2000 * 4;
constexpr std::int64_t Blank_Claim = Blank_Bytes + loading::Load_Margin_Bytes;

struct Allowance_Case {
    const char* name;
    std::int64_t outer;  // 0: none
    std::int64_t inner;
    int error;
};

void PrintTo(const Allowance_Case& c, std::ostream* out) { *out << c.name; }

class Memory_Allowance_Test : public ::testing::TestWithParam<Allowance_Case> {};

TEST_P(Memory_Allowance_Test, CountsEveryAllowanceOfTheThread) {
    const Allowance_Case& c = GetParam();
    const QByteArray bmp = Blank_Bmp(2000, 2000);
    for (const bool waits : {false, true}) {
        loading::Wait_For_Memory_Of_Others(waits);
        {
            const loading::Memory_Allowance outer(c.outer);
            const loading::Memory_Allowance inner(c.inner);
            EXPECT_EQ(Error_Of([&] { loading::Load_From_Memory(bmp); }), c.error) << waits;
            EXPECT_EQ(inner.Used(), 0) << waits;
        }
        // The allowances end with their scope.
        EXPECT_EQ(Error_Of([&] { loading::Load_From_Memory(bmp); }), 0) << waits;
    }
    loading::Wait_For_Memory_Of_Others(false);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Memory_Allowance_Test,
    ::testing::Values(Allowance_Case{"Enough", 0, Blank_Claim, 0},
                      Allowance_Case{"ShortOfTheMargin", 0, Blank_Claim - 1, 7},
                      Allowance_Case{"ShortOfThePicture", 0, Blank_Bytes, 7},
                      Allowance_Case{"NoneGiven", 0, 0, 0},
                      Allowance_Case{"OuterShort", 20 << 20, 64 << 20, 7},
                      Allowance_Case{"InnerShort", 64 << 20, 20 << 20, 7},
                      Allowance_Case{"BothEnough", 64 << 20, 40 << 20, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture counts against the allowance it was loaded under for as long as it lives, even
// past the allowance's end; another thread's loads count against none of this thread's.
TEST(Memory_Allowance_Test, HeldPicturesCountAndOtherThreadsDoNot) {
    const QByteArray bmp = Blank_Bmp(2000, 2000);
    std::optional<loading::Picture> held;
    {
        const loading::Memory_Allowance allowance(40 << 20);
        held = loading::Load_From_Memory(bmp);
        EXPECT_EQ(allowance.Used(), Blank_Bytes);
        EXPECT_EQ(Error_Of([&] { loading::Load_From_Memory(bmp); }), 7);
        int other_thread = -1;
        std::thread([&] { other_thread = Error_Of([&] { loading::Load_From_Memory(bmp); }); })
            .join();
        EXPECT_EQ(other_thread, 0);
        EXPECT_EQ(allowance.Used(), Blank_Bytes);
        held.reset();
        EXPECT_EQ(allowance.Used(), 0);
        EXPECT_EQ(Error_Of([&] { loading::Load_From_Memory(bmp); }), 0);
        held = loading::Load_From_Memory(bmp);
    }
    // Let go after its allowance ended: nothing is left to count it against.
    held.reset();
    const loading::Memory_Allowance allowance(Blank_Claim);
    EXPECT_EQ(Error_Of([&] { loading::Load_From_Memory(bmp); }), 0);
}

// Folders of control-group files as the kernel shows them.
void Put_File(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

TEST(Memory_Limit_Test, ControlGroupsOfBothVersionsAndTheirParentsCount) {
    QTemporaryDir root;
    const QString r = root.path();
    // Version 1: the group's own limit leaves 600 MB, its parent's only 100 MB.
    Put_File(r + "/memory/a/b/memory.limit_in_bytes", "1000000000\n");
    Put_File(r + "/memory/a/b/memory.usage_in_bytes", "400000000\n");
    Put_File(r + "/memory/a/memory.limit_in_bytes", "800000000\n");
    Put_File(r + "/memory/a/memory.usage_in_bytes", "700000000\n");
    Put_File(r + "/memory/memory.limit_in_bytes", "9223372036854771712\n");
    Put_File(r + "/memory/memory.usage_in_bytes", "5000000000\n");
    // Version 2: no limit above, 250 MB left below.
    Put_File(r + "/c/memory.max", "max\n");
    Put_File(r + "/c/memory.current", "100\n");
    Put_File(r + "/c/d/memory.max", "300000000\n");
    Put_File(r + "/c/d/memory.current", "50000000\n");
    const std::string base = r.toStdString();
    EXPECT_EQ(platform::Control_Group_Free(base, "4:memory:/a/b\n0::/\n"), 100'000'000);
    EXPECT_EQ(platform::Control_Group_Free(base, "0::/c/d\n"), 250'000'000);
    EXPECT_EQ(platform::Control_Group_Free(base, "5:cpu,memory:/a/b\n0::/c/d\n"), 100'000'000);
    // Inside a container the mount's root is the process's own group.
    EXPECT_EQ(platform::Control_Group_Free(base, "0::/elsewhere\n"), -1);
    EXPECT_EQ(platform::Control_Group_Free(base, "4:memory:/\n0::/\n"), -1);
    EXPECT_EQ(platform::Control_Group_Free(base + "/c", "0::/d\n"), 250'000'000);
}

TEST(Memory_Limit_Test, AddressSpaceLimitCounts) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps terabytes of shadow: no address-space limit fits";
#endif
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    statm >> pages;
    const std::int64_t used = pages * ::sysconf(_SC_PAGESIZE);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(used + (300 << 20));
    if (before.rlim_max != RLIM_INFINITY && tight.rlim_cur > before.rlim_max) GTEST_SKIP();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    const std::int64_t available = platform::Available_Memory();
    // 10000 x 10000 is 400 MB of pixels: refused before anything is mapped.
    const int error = Error_Of([] { Load_Picture_From_Memory(Blank_Bmp(10000, 10000)); });
    ::setrlimit(RLIMIT_AS, &before);
    EXPECT_GE(available, 0);
    EXPECT_LE(available, std::int64_t(300) << 20);
    EXPECT_EQ(error, 7);
}

// A GIF of a few dozen bytes whose screen is width x height: one pixel, the rest background.
QByteArray Big_Screen_Gif(int width, int height) {
    QByteArray gif("GIF89a");
    Put16(gif, std::uint32_t(width));
    Put16(gif, std::uint32_t(height));
    gif += Literal("\x80\0\0\xC8\x0A\x0A\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;");
    return gif;
}

// miravel-measure's workers (each waiting for the others' memory and keeping its last
// picture's memory for the next) under an address-space limit that holds one 64 MB picture
// and its margin at a time, not two: every load waits its turn and none fails. The memory a
// worker keeps for its next picture is given back as soon as any load is short of it.
TEST(Memory_Limit_Test, WorkersWaitForEachOthersMemoryUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps terabytes of shadow: no address-space limit fits";
#endif
    const QByteArray gif = Big_Screen_Gif(4000, 4000);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // One arena: the threads' own arenas of malloc would each reserve 64 MB of the
            // limit without using it.
            ::mallopt(M_ARENA_MAX, 1);
            constexpr int Workers = 3;
            constexpr int Loads = 4;
            std::atomic<int> failed{0};
            std::atomic<int> ready{0};
            std::vector<std::thread> workers;
            for (int w = 0; w < Workers; ++w)
                workers.emplace_back([&] {
                    loading::Wait_For_Memory_Of_Others(true);
                    loading::Keep_Picture_Memory(true);
                    ++ready;
                    while (ready.load() < Workers + 1) std::this_thread::yield();
                    for (int k = 0; k < Loads; ++k) {
                        const int error = Error_Of([&] {
                            const loading::Picture picture = loading::Load_From_Memory(gif);
                            // Measured a while, as the workers do.
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        });
                        if (error != 0) {
                            std::fprintf(stderr, "load failed with %d\n", error);
                            ++failed;
                        }
                    }
                    loading::Keep_Picture_Memory(false);
                });
            while (ready.load() < Workers) std::this_thread::yield();
            // The limit set once every thread is there with its stack.
            test::Limit_Address_Space_To_Current_Plus(rlim_t(150) << 20);
            ++ready;
            for (std::thread& worker : workers) worker.join();
            std::fflush(stderr);
            _exit(failed.load() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What Qt's reader gives for a file, drawn over the background the loader's way: converted to
// 32 bits (with alpha where the image has it), each pixel mixed by its alpha byte.
std::vector<std::vector<QRgb>> Qt_Pixels_Over(const QByteArray& bytes, QRgb under) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    QImage image = reader.read();
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::vector<std::vector<QRgb>> rows = Pixels(image);
    for (auto& row : rows)
        for (QRgb& p : row) {
            const int a = qAlpha(p);
            const auto mix = [a](int c, int below) { return (c * a + below * (255 - a) + 127) / 255; };
            p = qRgb(mix(qRed(p), qRed(under)), mix(qGreen(p), qGreen(under)),
                     mix(qBlue(p), qBlue(under)));
        }
    return rows;
}

struct Qt_Format_Case {
    const char* name;
    QImage::Format format;
    const char* file_format;
};

void PrintTo(const Qt_Format_Case& c, std::ostream* out) { *out << c.name; }

class Qt_Format_Test : public ::testing::TestWithParam<Qt_Format_Case> {};

// Formats Qt's readers decode straight into the picture's memory at their own depth, each row
// then widened in place from the last one back: the pixels are those Qt's image gives, for
// every depth and palette, transparency included.
TEST_P(Qt_Format_Test, GivesQtsPixelsOverTheBackground) {
    QImage source = Test_Picture(203, 67).convertToFormat(QImage::Format_ARGB32);
    // A stretch of every alpha value, for the formats that keep it.
    for (int x = 0; x < 203; ++x) source.setPixel(x, 5, qRgba(x, 255 - x, 7, x + 52));
    const QImage image =
        GetParam().format == QImage::Format_Indexed8
            ? source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
            : source.convertToFormat(GetParam().format);
    const QByteArray bytes = Encoded(image, GetParam().file_format);
    EXPECT_EQ(Pixels(Load_Picture_From_Memory(bytes, Under)), Qt_Pixels_Over(bytes, U));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Qt_Format_Test,
    ::testing::Values(Qt_Format_Case{"PngRgb", QImage::Format_RGB32, "PNG"},
                      Qt_Format_Case{"PngRgba", QImage::Format_ARGB32, "PNG"},
                      Qt_Format_Case{"PngPalette", QImage::Format_Indexed8, "PNG"},
                      Qt_Format_Case{"PngGrey", QImage::Format_Grayscale8, "PNG"},
                      Qt_Format_Case{"PngOneBit", QImage::Format_Mono, "PNG"},
                      Qt_Format_Case{"PngSixteenBitGrey", QImage::Format_Grayscale16, "PNG"},
                      Qt_Format_Case{"PngSixteenBitRgba", QImage::Format_RGBA64, "PNG"},
                      Qt_Format_Case{"Ppm", QImage::Format_RGB32, "PPM"},
                      Qt_Format_Case{"Pgm", QImage::Format_Grayscale8, "PGM"},
                      Qt_Format_Case{"Pbm", QImage::Format_Mono, "PBM"}),
    [](const auto& info) { return std::string(info.param.name); });

// A PNG is decoded into the picture's own memory, not into an image of Qt's that is then
// copied: in a child process whose address space holds the picture and 48 MB more, not two
// pictures, it loads.
TEST(Memory_Limit_Test, APngNeedsNoSecondCopyOfItsPicture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps terabytes of shadow: no address-space limit fits";
#endif
    QImage source(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x) row[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    }
    const QByteArray png = Encoded(source, "PNG");
    source = QImage();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::mallopt(M_ARENA_MAX, 1);
            test::Limit_Address_Space_To_Current_Plus(rlim_t(6000 * 4000 * 4) + (rlim_t(48) << 20));
            const int error = Error_Of([&] {
                const loading::Picture picture = loading::Load_From_Memory(png);
                if (picture.Row(3999)[5999] != qRgb(5999 & 0xFF, 3999 & 0xFF, (5999 ^ 3999) & 0xFF))
                    throw Miravel_Error(481);
            });
            if (error != 0) std::fprintf(stderr, "load failed with %d\n", error);
            std::fflush(stderr);
            _exit(error);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Jpeg_Test, FastPathGivesQtsPixels) {
    for (const QImage& source : {Test_Picture(161, 97), Test_Picture(97, 161).convertToFormat(
                                                           QImage::Format_Grayscale8)}) {
        const QByteArray jpeg = Encoded(source, "JPG");
        const QImage ours = Load_Picture_From_Memory(jpeg);
        EXPECT_EQ(ours.format(), QImage::Format_RGB32);
        EXPECT_EQ(Pixels(ours), Pixels(Read_With_Qt(jpeg)));
    }
}

struct Jpeg_Damage {
    const char* name;
    std::function<QByteArray()> bytes;
};

void PrintTo(const Jpeg_Damage& c, std::ostream* out) { *out << c.name; }

class Jpeg_Damage_Test : public ::testing::TestWithParam<Jpeg_Damage> {};

// Each file lacks entropy-coded data, however it ends: the decoder would fill grey.
TEST_P(Jpeg_Damage_Test, IsRefusedNotFilled) {
    const QByteArray bytes = GetParam().bytes();
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(bytes); }), 481);
}

const QByteArray End_Marker("\xFF\xD9", 2);

QByteArray Cut(const test::Jpeg_Options& options, double share, bool close) {
    const QByteArray jpeg = test::Encode_Jpeg(test::Photo_Like(160, 160), options);
    return jpeg.left(qsizetype(jpeg.size() * share)) + (close ? End_Marker : QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Jpeg_Damage_Test,
    ::testing::Values(
        Jpeg_Damage{"SixtyPercent", [] { return Cut({}, 0.6, false); }},
        Jpeg_Damage{"TwoHundredBytes", [] { return Cut({}, 1.0, false).left(200); }},
        Jpeg_Damage{"HalfThenEndMarker", [] { return Cut({}, 0.5, true); }},
        Jpeg_Damage{"ProgressiveHalfThenEndMarker", [] { return Cut({.progressive = true}, 0.5, true); }},
        Jpeg_Damage{"ProgressiveHalf", [] { return Cut({.progressive = true}, 0.5, false); }},
        // 536 megapixels declared in 200 bytes: refused as damaged whatever memory there is.
        Jpeg_Damage{"HugeFrameThenEndMarker", [] { return test::Jpeg_Declaring(23170, 23170); }},
        Jpeg_Damage{"RestartMarkerLost",
                    [] {
                        QByteArray jpeg = test::Encode_Jpeg(test::Photo_Like(160, 160), {.restart_rows = 1});
                        const qsizetype marker = jpeg.indexOf(QByteArray("\xFF\xD3", 2));
                        return jpeg.remove(marker, 2);
                    }},
        Jpeg_Damage{"CorruptHuffmanCode",
                    [] {
                        QByteArray jpeg = test::Encode_Jpeg(test::Photo_Like(160, 160), {.grey = true});
                        // All ones is no code of any table. Near the end, where libjpeg-turbo
                        // decodes by its careful path: its fast one takes bad codes silently.
                        const qsizetype at = jpeg.size() - 60;
                        return jpeg.left(at) + QByteArray("\xFF\0\xFF\0\xFF\0", 6) + jpeg.mid(at + 6);
                    }},
        Jpeg_Damage{"ComponentWithoutScan",
                    [] {
                        const QByteArray jpeg =
                            test::Encode_Jpeg(test::Photo_Like(64, 64), {.separate_scans = true});
                        return jpeg.left(test::Scan_Data(jpeg, 2) - 10) + End_Marker;
                    }},
        Jpeg_Damage{"ThousandRepeatedScans",
                    [] { return test::Jpeg_With_Repeated_Scans(test::Photo_Like(64, 64), 1000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Jpeg_Test, RepeatedScansBelowTheLimitKeepThePixels) {
    const QImage source = test::Photo_Like(64, 64);
    const QByteArray plain = test::Jpeg_With_Repeated_Scans(source, 0);
    const QByteArray repeated = test::Jpeg_With_Repeated_Scans(source, 80);
    EXPECT_EQ(Pixels(Load_Picture_From_Memory(repeated)), Pixels(Read_With_Qt(plain)));
}

TEST(Jpeg_Test, ProgressiveAndSeparateScansGiveQtsPixels) {
    for (const test::Jpeg_Options& options :
         {test::Jpeg_Options{.progressive = true}, test::Jpeg_Options{.separate_scans = true},
          test::Jpeg_Options{.restart_rows = 1}}) {
        const QByteArray jpeg = test::Encode_Jpeg(test::Photo_Like(97, 61), options);
        EXPECT_EQ(Pixels(Load_Picture_From_Memory(jpeg)), Pixels(Read_With_Qt(jpeg)));
    }
}

TEST(Jpeg_Test, HarmlessFlawsKeepThePixels) {
    const QByteArray jpeg = Encoded(Test_Picture(64, 48), "JPG");
    const auto expected = Pixels(Load_Picture_From_Memory(jpeg));
    ASSERT_TRUE(jpeg.endsWith("\xFF\xD9"));
    // Every row is there; only the end marker is missing.
    EXPECT_EQ(Pixels(Load_Picture_From_Memory(jpeg.chopped(2))), expected);
    // Stray bytes before a marker draw a warning from the decoder, nothing more.
    QByteArray stray = jpeg;
    stray.insert(stray.indexOf("\xFF\xDA"), QByteArray(3, '\0'));
    EXPECT_EQ(Pixels(Load_Picture_From_Memory(stray)), expected);
}

TEST(Jpeg_Test, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    QByteArray jpeg = Encoded(Test_Picture(16, 16), "JPG");
    const qsizetype frame = jpeg.indexOf("\xFF\xC0");
    ASSERT_GT(frame, 0);
    // 60000 x 60000: more pixels than the analysis measures.
    jpeg[frame + 5] = char(0xEA), jpeg[frame + 6] = char(0x60);
    jpeg[frame + 7] = char(0xEA), jpeg[frame + 8] = char(0x60);
    EXPECT_EQ(Error_Of([&] { Load_Picture_From_Memory(jpeg); }), 7);
}

TEST(Transparency_Test, IsDrawnOverTheBackground) {
    QImage source(3, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(255, 0, 0, 255));
    source.setPixel(1, 0, qRgba(255, 0, 0, 128));
    source.setPixel(2, 0, qRgba(0, 255, 0, 0));
    const QImage image = Load_Picture_From_Memory(Encoded(source, "PNG"), QColor(0, 0, 255));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    const auto mix = [](int c, int under) { return (c * 128 + under * 127 + 127) / 255; };
    EXPECT_EQ(Pixels(image),
              (std::vector<std::vector<QRgb>>{{Red, qRgb(mix(255, 0), 0, mix(0, 255)), qRgb(0, 0, 255)}}));
}

// Files on disk: what each kind of path gives.
struct File_Case {
    const char* name;
    std::function<QString(const QDir&)> make;  // returns the path to load
    int error;                                 // 0: loads and shows the test picture
};

const QImage& Small_Picture() {
    static const QImage picture = Test_Picture(7, 5);
    return picture;
}

QString Write(const QDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

QString Good_File(const QDir& dir, const QString& name) {
    return Write(dir, name, Encoded(Small_Picture(), "BMP"));
}

void PrintTo(const File_Case& c, std::ostream* out) { *out << c.name; }

class File_Test : public ::testing::TestWithParam<File_Case> {
protected:
    QTemporaryDir temp;
};

TEST_P(File_Test, LoadsOrRefusesWithItsError) {
    ASSERT_TRUE(temp.isValid());
    const QString path = GetParam().make(QDir(temp.path()));
    QImage image;
    EXPECT_EQ(Error_Of([&] { image = Load_Picture(path); }), GetParam().error);
    if (GetParam().error == 0) {
        EXPECT_EQ(Pixels(image), Pixels(Small_Picture()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, File_Test,
    ::testing::Values(
        File_Case{"TextFileNamedPhotoJpg",
                  [](const QDir& d) { return Write(d, "photo.jpg", "Just some text, no picture.\n"); }, 481},
        File_Case{"LargeFileThatIsNoPicture",
                  [](const QDir& d) { return Write(d, "movie.jpg", QByteArray(3 << 20, 'x')); }, 481},
        File_Case{"TruncatedJpeg",
                  [](const QDir& d) {
                      const QByteArray jpeg = Encoded(Test_Picture(120, 90), "JPG");
                      return Write(d, "cut.jpg", jpeg.left(jpeg.size() / 2));
                  },
                  481},
        File_Case{"ZeroByteGif", [](const QDir& d) { return Write(d, "empty.gif", ""); }, 481},
        File_Case{"MissingFile", [](const QDir& d) { return d.filePath("gone.bmp"); }, 53},
        File_Case{"MissingFolder", [](const QDir& d) { return d.filePath("no such folder/x.bmp"); }, 53},
        File_Case{"CyrillicAndSpaces",
                  [](const QDir& d) {
                      d.mkdir(QStringLiteral("Мои рисунки"));
                      return Good_File(d, QStringLiteral("Мои рисунки/снимок 1.bmp"));
                  },
                  0},
        File_Case{"PngNamedJpg",
                  [](const QDir& d) { return Write(d, "really.jpg", Encoded(Small_Picture(), "PNG")); }, 0},
        File_Case{"Folder", [](const QDir& d) { d.mkdir("album.jpg"); return d.filePath("album.jpg"); }, 75},
        File_Case{"FifoNamedJpg",
                  [](const QDir& d) {
                      const QString path = d.filePath("x.jpg");
                      EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                      return path;
                  },
                  75},
        File_Case{"LinkToFifo",
                  [](const QDir& d) {
                      const QString fifo = d.filePath("pipe");
                      EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
                      QFile::link(fifo, d.filePath("link.jpg"));
                      return d.filePath("link.jpg");
                  },
                  75},
        File_Case{"Device", [](const QDir&) { return QStringLiteral("/dev/zero"); }, 75},
        File_Case{"LinkToPicture",
                  [](const QDir& d) {
                      QFile::link(Good_File(d, "real.bmp"), d.filePath("link.bmp"));
                      return d.filePath("link.bmp");
                  },
                  0},
        File_Case{"DanglingLink",
                  [](const QDir& d) {
                      QFile::link(d.filePath("nowhere.bmp"), d.filePath("dangling.bmp"));
                      return d.filePath("dangling.bmp");
                  },
                  53},
        // Such a name has no faithful text form: decoding it loses the bytes, so the file is
        // not found rather than some other file opened.
        File_Case{"NameNotValidUtf8",
                  [](const QDir& d) {
                      const QByteArray raw = QFile::encodeName(d.path()) + "/bad\xFF\xFE name.bmp";
                      const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0600);
                      const QByteArray bytes = Encoded(Small_Picture(), "BMP");
                      EXPECT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
                      ::close(fd);
                      return QFile::decodeName(raw);
                  },
                  53}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Large_File_Test, ArrivesWholeAfterTheLookAtItsHead) {
    QTemporaryDir temp;
    const QImage picture = Test_Picture(400, 300);  // 360 KB as a BMP
    const QString path = Write(QDir(temp.path()), "big.bmp", Encoded(picture, "BMP"));
    EXPECT_EQ(Pixels(Load_Picture(path)), Pixels(picture));
}

// Both are decoded as they are read, piece by piece.
class Changing_File_Test : public ::testing::TestWithParam<const char*> {};

TEST_P(Changing_File_Test, GivesTheWholeOldOrTheWholeNewFileOrAnError) {
    QTemporaryDir temp;
    const QImage picture = Test_Picture(300, 200);
    const QByteArray old_bytes = Encoded(picture, GetParam());
    const QByteArray new_bytes = Encoded(picture.mirrored(true, false), GetParam());
    const QImage old_picture = Load_Picture_From_Memory(old_bytes);
    const QImage new_picture = Load_Picture_From_Memory(new_bytes);
    ASSERT_NE(old_picture, new_picture);
    const QString path = Write(QDir(temp.path()), QStringLiteral("changing.") + GetParam(), old_bytes);
    const QByteArray name = QFile::encodeName(path);
    std::atomic<bool> stop{false};
    // Another program saving the file again and again, as programs do: emptied, then written
    // piece by piece. (One that rewrites in place leaves a file that really is half old, half
    // new, for as long as it pauses: no reader can tell that from a picture.)
    std::thread writer([&] {
        const int fd = ::open(name.constData(), O_WRONLY);
        for (int k = 0; !stop.load(); ++k) {
            const QByteArray& next = k % 2 ? new_bytes : old_bytes;
            EXPECT_EQ(::ftruncate(fd, 0), 0);
            for (qsizetype at = 0; at < next.size(); at += 4096) {
                const std::size_t length = std::size_t(std::min<qsizetype>(4096, next.size() - at));
                EXPECT_EQ(::pwrite(fd, next.constData() + at, length, at), ssize_t(length));
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
        ::close(fd);
    });
    for (int i = 0; i < 100; ++i) {
        QImage image;
        const int error = Error_Of([&] { image = Load_Picture(path); });
        if (error == 0) {
            EXPECT_TRUE(image == old_picture || image == new_picture) << "a mixed reading, load " << i;
        } else {
            EXPECT_TRUE(error == 481 || error == 57) << error;
        }
    }
    stop = true;
    writer.join();
    // Once the file stands still, it is read as it is.
    EXPECT_EQ(Load_Picture(path), Load_Picture_From_Memory([&] {
                  QFile file(path);
                  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
              }()));
}

INSTANTIATE_TEST_SUITE_P(Formats, Changing_File_Test, ::testing::Values("BMP", "JPG", "PNG"),
                         [](const auto& info) { return std::string(info.param); });

// Rows wider than the part of a row the decoder reads at once, at every depth: each pixel's
// colour follows from its place, so the picture is known by construction.
struct Wide_Bmp {
    QByteArray bytes;
    std::vector<std::vector<QRgb>> expected;  // top row first
};

Wide_Bmp Wide_Rows(std::uint32_t bpp, std::int32_t width) {
    Bmp b;
    b.width = width, b.height = 2, b.bpp = bpp;
    const std::vector<QRgb> palette = {Red, Green, qRgb(0, 0, 255), White, qRgb(9, 99, 199)};
    const auto colour = [](std::int64_t x, std::int64_t y) {
        return qRgb(int(x * 7 + y) & 0xFF, int(x >> 3) & 0xFF, int(x * 13 + 5 * y) & 0xFF);
    };
    if (bpp <= 8) b.palette = palette;
    // The last pixel of the top row transparent: the others must keep their colour.
    if (bpp == 32) b.compression = 3, b.header = 56, b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const std::int64_t stride = (std::int64_t(width) * bpp + 31) / 32 * 4;
    Wide_Bmp wide;
    wide.expected.assign(2, std::vector<QRgb>(std::size_t(width)));
    b.pixels = QByteArray(qsizetype(stride * 2), '\0');
    for (std::int64_t r = 0; r < 2; ++r) {
        const std::int64_t y = 1 - r;  // stored bottom-up
        char* row = b.pixels.data() + r * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            QRgb& out = wide.expected[std::size_t(y)][std::size_t(x)];
            if (bpp <= 8) {
                const int index = int((x + y) % std::int64_t(1u << bpp) % 5);
                out = palette[std::size_t(index)];
                const int per_byte = 8 / int(bpp);
                row[x / per_byte] = char(uchar(row[x / per_byte]) |
                                         index << (8 - int(bpp) * (int(x % per_byte) + 1)));
            } else {
                const QRgb c = colour(x, y);
                const bool clear = bpp == 32 && y == 0 && x == width - 1;
                out = clear ? U : c;
                char* p = row + x * (bpp / 8);
                p[0] = char(qBlue(c)), p[1] = char(qGreen(c)), p[2] = char(qRed(c));
                if (bpp == 32) p[3] = char(clear ? 0 : 0xFF);
            }
        }
    }
    wide.bytes = b.Bytes();
    return wide;
}

std::vector<std::vector<QRgb>> Pixels_Of(const loading::Picture& picture) {
    std::vector<std::vector<QRgb>> rows;
    for (int y = 0; y < picture.Height(); ++y)
        rows.emplace_back(picture.Row(y), picture.Row(y) + picture.Width());
    return rows;
}

// However the file's reads cut it into pieces (down to single bytes, and pieces that end inside
// a header, a palette, a pixel or a run), a BMP gives the pixels it holds.
TEST(Bmp_Piece_Test, AnyPiecesGiveThePixelsTheFileHolds) {
    std::vector<std::pair<std::string, Wide_Bmp>> files;
    for (const Bmp_Case& c : Bmp_Cases()) files.push_back({c.name, {c.bmp.Bytes(), c.expected}});
    files.push_back({"OneBitWide", Wide_Rows(1, 400'003)});
    files.push_back({"FourBitsWide", Wide_Rows(4, 100'001)});
    files.push_back({"EightBitsWide", Wide_Rows(8, 50'003)});
    files.push_back({"TwentyFourBitsWide", Wide_Rows(24, 17'001)});
    files.push_back({"ThirtyTwoBitsWithAlphaWide", Wide_Rows(32, 13'001)});
    for (const auto& [name, file] : files)
        for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7),
                                        std::size_t(4096), std::size_t(65536), std::size_t(1) << 30}) {
            test::Chopped_Input input(file.bytes, piece);
            const loading::Picture picture =
                loading::Decode_Bmp(input, file.bytes.size(), U, std::source_location::current());
            EXPECT_EQ(Pixels_Of(picture), file.expected) << name << ", pieces of " << piece;
        }
}

struct Bounded_Case {
    const char* name;
    std::function<QByteArray()> bytes;
    std::uint64_t most_padding;  // what the decoder may read of what follows the picture
};

void PrintTo(const Bounded_Case& c, std::ostream* out) { *out << c.name; }

// The decoder for the file's format, reading from `input` (of `size` bytes).
loading::Picture Decode_Input(const QByteArray& bytes, loading::Picture_Input& input,
                              std::int64_t size) {
    const auto where = std::source_location::current();
    if (loading::Looks_Like_Bmp({bytes.constData(), std::size_t(bytes.size())}))
        return loading::Decode_Bmp(input, size, U, where);
    return loading::Decode_Jpeg(input, size, where);
}

class Bounded_Read_Test : public ::testing::TestWithParam<Bounded_Case> {};

// A picture followed by gigabytes of zeros reads no further than the picture (a JPEG to the
// end of its image, as libjpeg reads it, a BMP to the end of its pixels or of its run lengths)
// and gives the pixels it gives alone.
TEST_P(Bounded_Read_Test, WhatFollowsThePictureIsNotRead) {
    const QByteArray bytes = GetParam().bytes();
    test::Padded_Input padded(bytes);
    loading::Picture picture;
    ASSERT_EQ(Error_Of([&] { picture = Decode_Input(bytes, padded, padded.Size()); }), 0);
    EXPECT_LE(padded.Padding_Taken(), GetParam().most_padding);
    test::Chopped_Input alone(bytes, std::size_t(bytes.size()));
    EXPECT_EQ(Pixels_Of(picture), Pixels_Of(Decode_Input(bytes, alone, bytes.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Bounded_Read_Test,
    ::testing::Values(
        Bounded_Case{"Bmp24", [] { return Encoded(Test_Picture(301, 77), "BMP"); }, 0},
        Bounded_Case{"BmpWithAlpha", [] { return Wide_Rows(32, 13'001).bytes; }, 0},
        // Ended early by its end code: zeros read on as line ends would take 120 KB. (The look
        // at the header reads up to the largest header and palette, 1 KB, of the zeros.)
        Bounded_Case{"BmpRunLengthsWithTheirEndCode",
                     [] {
                         return Small_Bmp([](Bmp& b) {
                             b.height = 60000, b.bpp = 8, b.compression = 1, b.palette = {Red};
                             b.pixels = Bytes({2, 0, 0, 0, 2, 0, 0, 1});
                         });
                     },
                     test::Padded_Input::Piece},
        Bounded_Case{"Jpeg", [] { return Encoded(Test_Picture(301, 77), "JPG"); },
                     test::Padded_Input::Piece},
        Bounded_Case{"ProgressiveJpeg",
                     [] {
                         test::Jpeg_Options options;
                         options.progressive = true;
                         return test::Encode_Jpeg(Test_Picture(301, 77), options);
                     },
                     test::Padded_Input::Piece}),
    [](const auto& info) { return std::string(info.param.name); });

// What this process has read from files so far (Linux counts it), or -1.
std::int64_t Bytes_Read_So_Far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

struct Padded_File_Case {
    const char* name;
    std::function<QByteArray()> bytes;
};

void PrintTo(const Padded_File_Case& c, std::ostream* out) { *out << c.name; }

class Padded_File_Test : public ::testing::TestWithParam<Padded_File_Case> {};

// A file with a gigabyte of zeros (a hole: no disk space) after its picture: loading it reads
// the picture, and the same bytes once more to see that the file did not change, and nothing
// of the rest (a PNG, read by Qt's reader, to the end of its last chunk).
TEST_P(Padded_File_Test, ReadsThePictureAndNotWhatFollows) {
    if (Bytes_Read_So_Far() < 0) GTEST_SKIP() << "the system counts no bytes read";
    QTemporaryDir temp;
    const QByteArray bytes = GetParam().bytes();
    const QString path = Write(QDir(temp.path()), QStringLiteral("padded.") + GetParam().name, bytes);
    ASSERT_TRUE(QFile::resize(path, std::int64_t(1) << 30));
    const std::int64_t before = Bytes_Read_So_Far();
    QImage image;
    ASSERT_EQ(Error_Of([&] { image = Load_Picture(path); }), 0);
    const std::int64_t read = Bytes_Read_So_Far() - before;
    // A PNG's chunks are read through once more first, to find its end.
    EXPECT_LE(read, 3 * bytes.size() + (1 << 20));
    EXPECT_EQ(Pixels(image), Pixels(Load_Picture_From_Memory(bytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Padded_File_Test,
    ::testing::Values(Padded_File_Case{"bmp", [] { return Encoded(Test_Picture(301, 77), "BMP"); }},
                      Padded_File_Case{"jpg", [] { return Encoded(Test_Picture(301, 77), "JPG"); }},
                      Padded_File_Case{"png", [] { return Encoded(Test_Picture(301, 77), "PNG"); }},
                      Padded_File_Case{"gif", [] {
                                           // 2 x 2, one colour; the trailer, then the zeros.
                                           return Literal("GIF89a\x02\0\x02\0\x80\0\0\xFF\0\0\0\0\0"
                                                          ",\0\0\0\0\x02\0\x02\0\0\x02\x02\x84\x51\0;");
                                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// A PNG whose last chunk lacks its check value, every pixel there: Qt's reader mends it when
// it has the whole file, which it has.
TEST(Padded_File_Test, APngCutInsideItsLastChecksumLoads) {
    QTemporaryDir temp;
    const QByteArray png = Encoded(Test_Picture(53, 37), "PNG");
    for (const int cut : {1, 4}) {
        const QString path = Write(QDir(temp.path()), "cut.gif", png.chopped(cut));
        QImage image;
        ASSERT_EQ(Error_Of([&] { image = Load_Picture(path); }), 0) << cut;
        EXPECT_EQ(Pixels(image), Pixels(Test_Picture(53, 37))) << cut;
    }
}

struct Header_Refusal_Case {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::int64_t ceiling;  // 0: none
};

void PrintTo(const Header_Refusal_Case& c, std::ostream* out) { *out << c.name; }

class Header_Refusal_Test : public ::testing::TestWithParam<Header_Refusal_Case> {};

// A BMP whose header declares more than memory holds, or more pixels than are measured, is
// refused (7) from its header: its pixel data, hundreds of megabytes, is never read.
TEST_P(Header_Refusal_Test, IsRefusedWithoutReadingItsPixels) {
    if (Bytes_Read_So_Far() < 0) GTEST_SKIP() << "the system counts no bytes read";
    const Header_Refusal_Case& c = GetParam();
    QTemporaryDir temp;
    Bmp b;
    b.width = c.width, b.height = c.height, b.bpp = 8, b.palette = {Red};
    const QString path = Write(QDir(temp.path()), "huge.bmp", b.Bytes());
    const std::int64_t row = (std::int64_t(c.width) + 3) / 4 * 4;
    ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() + row * c.height));
    const Memory_Ceiling ceiling(c.ceiling);
    const std::int64_t before = Bytes_Read_So_Far();
    EXPECT_EQ(Error_Of([&] { Load_Picture(path); }), 7);
    EXPECT_LT(Bytes_Read_So_Far() - before, 1 << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Header_Refusal_Test,
    ::testing::Values(Header_Refusal_Case{"MorePixelsThanMeasured", 30000, 20000, 0},
                      Header_Refusal_Case{"MoreThanMemoryHolds", 16000, 16000, 512 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// The file's bytes that a reader of Qt's works on stay claimed until the picture is made: a
// PPM needs its bytes and its picture, each with a load's margin, at once.
TEST(Memory_Allowance_Test, AFilesBytesCountWhileItsPictureIsMade) {
    QTemporaryDir temp;
    const QByteArray ppm = Encoded(Test_Picture(1000, 1000), "PPM");
    const QString path = Write(QDir(temp.path()), "picture.ppm", ppm);
    const std::int64_t bytes_claim = 4 + ppm.size() + loading::Load_Margin_Bytes;
    const std::int64_t picture_claim = 1000 * 1000 * 4 + loading::Load_Margin_Bytes;
    for (const auto& [allowance, error] :
         {std::pair{bytes_claim + picture_claim, 0}, std::pair{bytes_claim + picture_claim - 1, 7}}) {
        const loading::Memory_Allowance given(allowance);
        EXPECT_EQ(Error_Of([&] { loading::Load_File(QFile::encodeName(path).toStdString()); }),
                  error)
            << allowance;
    }
}

struct Stream_Case {
    const char* name;
    std::function<QByteArray()> bytes;
    bool read_to_the_end;  // a format of Qt's readers, read whole first
};

void PrintTo(const Stream_Case& c, std::ostream* out) { *out << c.name; }

class Stream_Test : public ::testing::TestWithParam<Stream_Case> {};

// A JPEG with headers before its frame's that are longer than the first look at it takes.
QByteArray Jpeg_With_Long_Headers() {
    QByteArray jpeg = Encoded(Test_Picture(97, 61), "JPG");
    QByteArray comment("\xFF\xFE", 2);
    const int length = 60000;
    comment.append(char(length >> 8)).append(char(length & 0xFF));
    comment.append(QByteArray(length - 2, 'c'));
    return jpeg.left(2) + comment + comment + jpeg.mid(2);
}

// A picture from a pipe, in pieces as they come: the pixels it gives from memory; a JPEG, BMP
// or GIF followed by endless zeros reads at most a piece of them.
TEST_P(Stream_Test, GivesThePixelsAndReadsNoFurtherThanThePicture) {
    const QByteArray bytes = GetParam().bytes();
    const std::vector<std::vector<QRgb>> expected = Pixels_Of(loading::Load_From_Memory(bytes, U));
    for (const std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(4096)}) {
        test::Chopped_Input input(bytes, piece);
        loading::Picture picture;
        ASSERT_EQ(Error_Of([&] { picture = loading::Load_Input(input, U); }), 0) << piece;
        EXPECT_EQ(Pixels_Of(picture), expected) << piece;
    }
    if (GetParam().read_to_the_end) return;
    test::Padded_Input padded(bytes);
    loading::Picture picture;
    ASSERT_EQ(Error_Of([&] { picture = loading::Load_Input(padded, U); }), 0);
    EXPECT_LE(padded.Padding_Taken(), test::Padded_Input::Piece);
    EXPECT_EQ(Pixels_Of(picture), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Stream_Test,
    ::testing::Values(
        Stream_Case{"Bmp", [] { return Encoded(Test_Picture(97, 61), "BMP"); }, false},
        Stream_Case{"BmpRunLengths",
                    [] {
                        return Small_Bmp([](Bmp& b) {
                            b.height = 3, b.bpp = 8, b.compression = 1, b.palette = {Red, Green};
                            b.pixels = Bytes({2, 1, 0, 0, 1, 0, 0, 1});
                        });
                    },
                    false},
        Stream_Case{"Gif", [] { return Big_Screen_Gif(40, 30); }, false},
        Stream_Case{"Jpeg", [] { return Encoded(Test_Picture(97, 61), "JPG"); }, false},
        Stream_Case{"JpegWithLongHeaders", [] { return Jpeg_With_Long_Headers(); }, false},
        Stream_Case{"Png", [] { return Encoded(Test_Picture(97, 61), "PNG"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A JPEG our decoder leaves to Qt's (CMYK), with 18 KB of headers before its frame's, from a
// pipe in pieces of any size: the pixels of the same file.
TEST(Stream_Test, AJpegLeftToQtGivesTheFilesPixels) {
    const QString path = QStringLiteral(MIRAVEL_TESTDATA "/good/pil_sample_cmyk.jpg");
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "the image corpus is not here";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const std::vector<std::vector<QRgb>> expected =
        Pixels_Of(loading::Load_File(QFile::encodeName(path).toStdString(), U));
    for (const std::size_t piece : {std::size_t(1), std::size_t(100), std::size_t(4096),
                                    std::size_t(1) << 20}) {
        test::Chopped_Input input(bytes, piece);
        loading::Picture picture;
        ASSERT_EQ(Error_Of([&] { picture = loading::Load_Input(input, U); }), 0) << piece;
        EXPECT_EQ(Pixels_Of(picture), expected) << piece;
    }
}

// The outcome of loading: the error, or the pixels.
struct Load_Outcome {
    int error = 0;
    std::vector<std::vector<QRgb>> pixels;
    bool operator==(const Load_Outcome&) const = default;
};

void PrintTo(const Load_Outcome& o, std::ostream* out) {
    *out << "error " << o.error << ", " << o.pixels.size() << " rows";
}

Load_Outcome Outcome_Of(const std::function<loading::Picture()>& load) {
    Load_Outcome outcome;
    loading::Picture picture;
    outcome.error = Error_Of([&] { picture = load(); });
    if (outcome.error == 0) outcome.pixels = Pixels_Of(picture);
    return outcome;
}

struct Judged_Case {
    const char* name;
    std::function<QByteArray()> bytes;
};

void PrintTo(const Judged_Case& c, std::ostream* out) { *out << c.name; }

class Stream_Judgement_Test : public ::testing::TestWithParam<Judged_Case> {};

// Damaged files from a pipe, in pieces of any size, are judged as the same bytes in a file are,
// though the pipe's length is not known beforehand: a BMP's palette, pixels and rows that the
// header places past the end, a JPEG whose damage libjpeg tells apart differently near the end
// of a piece.
TEST_P(Stream_Judgement_Test, AsTheSameBytesInAFile) {
    QTemporaryDir temp;
    const QByteArray bytes = GetParam().bytes();
    const QString path = Write(QDir(temp.path()), "damaged", bytes);
    const Memory_Ceiling ceiling(256 << 20);
    const Load_Outcome from_file =
        Outcome_Of([&] { return loading::Load_File(QFile::encodeName(path).toStdString(), U); });
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(100),
                                    std::size_t(5000), std::size_t(1) << 20}) {
        test::Chopped_Input input(bytes, piece);
        EXPECT_EQ(Outcome_Of([&] { return loading::Load_Input(input, U); }), from_file) << piece;
    }
}

// A grey 800 x 280 JPEG whose Huffman tables hold one DC code and no AC code, its scan data
// nearly all zeros (found by the fuzzer): libjpeg decodes it in one piece but finds a bad code
// where it has to take the slower path near the end of a piece.
QByteArray Jpeg_Told_Apart_By_Piece_Ends() {
    QByteArray jpeg = QByteArray::fromHex(
        "ffd8ffe000104a46494600010100000100010000ffdb004300030202020202030202020303030304060404"
        "040404080606050609080a0a090809090a0c0f0c0a0b0e0b09090d110d0e0f101011100a0c1213121013"
        "0f101010ffc0000b080118032001012200ffc4001500010100000000000000000000000000000009ffc4"
        "0014100100000000000000000000000000000000ffda0008010100003f00");
    QByteArray scan(1277, '\0');
    scan[0] = char(0xAA), scan[1] = char(0x60), scan[321] = char(0xFF), scan[410] = char(0x20);
    scan[1274] = char(0x3F), scan[1275] = char(0xFF), scan[1276] = char(0xD9);
    return jpeg + scan;
}

// An 8-bit BMP with its pixels, changed by `change` in the bytes of its file.
QByteArray Palette_Bmp(const std::function<void(QByteArray&)>& change) {
    // Larger than the largest palette, so that one declared too long still reads as colours.
    QByteArray bytes = Small_Bmp([](Bmp& b) {
        b.width = 40, b.height = 30, b.bpp = 8, b.palette = {Red, Green, White};
        b.pixels = QByteArray(40 * 30, '\x01');
    });
    change(bytes);
    return bytes;
}

void Put_At(QByteArray& bytes, int at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (8 * i) & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Stream_Judgement_Test,
    ::testing::Values(
        Judged_Case{"BmpPaletteDeclaredPastTheEnd",
                    [] { return Palette_Bmp([](QByteArray& b) { Put_At(b, 46, 0x10000000); }); }},
        Judged_Case{"BmpPaletteDeclaredPastThePixels",
                    [] { return Palette_Bmp([](QByteArray& b) { Put_At(b, 46, 20); }); }},
        Judged_Case{"BmpPixelsPlacedPastTheEnd",
                    [] { return Palette_Bmp([](QByteArray& b) { Put_At(b, 10, 0x7FFFFFFF); }); }},
        Judged_Case{"BmpRowsCutShort", [] { return Palette_Bmp([](QByteArray& b) { b.chop(9); }); }},
        // More than the memory allowed here, and cut short: refused for the second first.
        Judged_Case{"BmpTooLargeAndCutShort",
                    [] {
                        return Palette_Bmp([](QByteArray& b) {
                            Put_At(b, 18, 10000), Put_At(b, 22, 10000);
                        });
                    }},
        Judged_Case{"BmpLastRowWithoutItsPadding",
                    [] { return Palette_Bmp([](QByteArray& b) { b.chop(1); }); }},
        Judged_Case{"JpegDamageToldApartByPieceEnds", [] { return Jpeg_Told_Apart_By_Piece_Ends(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Cut short on the way, the same as a cut-short file, and nothing at all is no picture.
TEST(Stream_Test, CutShortOrEmptyIsNoPicture) {
    const QImage picture = Test_Picture(97, 61);
    for (const QByteArray& bytes : {Encoded(picture, "BMP").chopped(100),
                                    Encoded(picture, "JPG").chopped(100), QByteArray()}) {
        test::Chopped_Input input(bytes, 64);
        EXPECT_EQ(Error_Of([&] { loading::Load_Input(input, U); }), 481) << bytes.size();
    }
}

// Saves a new version of the picture by renaming it over the name (as programs that save
// atomically do) while the decoder writes the rows of the file it opened.
struct Saver_By_Rename final : loading::Row_Watcher {
    QString path, side;
    QByteArray next;
    int saves = 0;
    void Started(const loading::Picture&) noexcept override {
        QFile file(side);
        if (file.open(QIODevice::WriteOnly) && file.write(next) == next.size()) {
            file.close();
            std::error_code failed;
            std::filesystem::rename(QFile::encodeName(side).toStdString(),
                                    QFile::encodeName(path).toStdString(), failed);
            if (!failed) ++saves;
        }
    }
    void Rows_Written(int) noexcept override {}
};

// A picture saved anew during every reading of it still loads: the file that was opened
// stayed whole, so it is the one read again to check it did not change, not the new file now
// under the name.
TEST(Renamed_Over_Test, APictureSavedAnewDuringEveryReadingLoadsAsItWasOpened) {
    QTemporaryDir temp;
    const QImage picture = Test_Picture(300, 200);
    const QByteArray first = Encoded(picture, "JPG");
    Saver_By_Rename saver;
    saver.path = Write(QDir(temp.path()), QStringLiteral("saved.jpg"), first);
    saver.side = QDir(temp.path()).filePath(QStringLiteral("saved.jpg.new"));
    saver.next = Encoded(picture.mirrored(true, false), "JPG");
    loading::Picture loaded;
    {
        const loading::Watch_Rows watching(saver);
        const int error = Error_Of(
            [&] { loaded = loading::Load_File(QFile::encodeName(saver.path).toStdString()); });
        ASSERT_EQ(error, 0);
    }
    EXPECT_EQ(saver.saves, 1);
    const std::optional<QImage> image = loading::As_Image(loaded);
    ASSERT_TRUE(image);
    EXPECT_EQ(Pixels(*image), Pixels(Load_Picture_From_Memory(first)));
}

TEST(Native_Name_Test, NameNotValidUtf8OpensByItsBytes) {
    QTemporaryDir temp;
    const QByteArray raw = QFile::encodeName(temp.path()) + "/bad\xFF\xFE name.bmp";
    const QByteArray bytes = Encoded(Small_Picture(), "BMP");
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
    EXPECT_EQ(Pixels(Load_Picture_File(raw)), Pixels(Small_Picture()));
    EXPECT_EQ(Error_Of([&] { Load_Picture_File(raw + "x"); }), 53);
}

TEST(Permission_Test, UnreadableFileIsPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    QTemporaryDir temp;
    const QString path = Good_File(QDir(temp.path()), "locked.bmp");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    EXPECT_EQ(Error_Of([&] { Load_Picture(path); }), 70);
}

TEST(Thread_Test, LoadsAtOnceGiveTheSamePixels) {
    QTemporaryDir temp;
    const QDir dir(temp.path());
    const std::vector<QString> paths = {
        Write(dir, "a.jpg", Encoded(Test_Picture(300, 200), "JPG")),
        Write(dir, "b.bmp", Encoded(Test_Picture(200, 300), "BMP")),
        Write(dir, "c.png", Encoded(Test_Picture(250, 250), "PNG")),
    };
    std::vector<QImage> expected;
    for (const QString& path : paths) expected.push_back(Load_Picture(path));
    std::vector<std::vector<QImage>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&paths, &result] {
            for (int round = 0; round < 5; ++round)
                for (const QString& path : paths) result.push_back(Load_Picture(path));
        });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results)
        for (std::size_t i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i], expected[i % paths.size()]);
}

TEST(Error_Place_Test, NamesTheCallersLine) {
    const int line = __LINE__ + 2;
    try {
        Load_Picture(QStringLiteral("/no/such/file.bmp"));
        FAIL() << "loaded a missing file";
    } catch (const Miravel_Error& error) {
        EXPECT_EQ(int(error.where().line()), line);
    }
}

}  // namespace
}  // namespace miravel
