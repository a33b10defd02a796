// The real-world corpus through the loader: good files load the same pixels every time,
// questionable ones load or are refused cleanly, bad ones are refused; nothing else happens.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "common/errors.h"
#include "opening/picture_image.h"
#include "robustness/corpus_manifest.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

using test::Corpus_File;
using test::Files_Of;
using test::Full;
using test::Manifest;

QByteArray Hash(const QImage& image) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()));
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(image.constScanLine(y), image.width() * 4));
    return hash.result();
}

bool All_Opaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (!std::all_of(row, row + image.width(), [](QRgb p) { return qAlpha(p) == 255; }))
            return false;
    }
    return true;
}

// Loads a file three times; the pictures must be alike in every pixel.
void Expect_Reproducible(const QString& path, const QImage& first) {
    EXPECT_EQ(first.format(), QImage::Format_RGB32);
    EXPECT_TRUE(All_Opaque(first)) << "RGB32 pixels must carry 0xFF in their top byte";
    const QByteArray expected = Hash(first);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(Hash(Load_Picture(path)), expected);
}

TEST(Corpus_Test, GoodFilesLoadTheSamePixelsEveryTime) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const auto files = Files_Of(QStringLiteral("good"));
    EXPECT_EQ(files.size(), 63u);
    for (const Corpus_File& file : files) {
        SCOPED_TRACE(file.path.toStdString());
        try {
            Expect_Reproducible(Full(file.path), Load_Picture(Full(file.path)));
        } catch (const Miravel_Error& error) {
            ADD_FAILURE() << "refused with " << error.number();
        }
    }
}

TEST(Corpus_Test, QuestionableFilesLoadOrAreRefusedCleanly) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const auto files = Files_Of(QStringLiteral("questionable"));
    EXPECT_EQ(files.size(), 60u);
    for (const Corpus_File& file : files) {
        SCOPED_TRACE(file.path.toStdString());
        QImage first;
        try {
            first = Load_Picture(Full(file.path));
        } catch (const Miravel_Error& error) {
            EXPECT_TRUE(error.number() == Err_Invalid_Picture || error.number() == Err_Out_Of_Memory)
                << error.number();
            continue;
        }
        Expect_Reproducible(Full(file.path), first);
    }
}

TEST(Corpus_Test, BadFilesAreRefused) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const auto files = Files_Of(QStringLiteral("bad"));
    EXPECT_EQ(files.size(), 24u);
    for (const Corpus_File& file : files) {
        SCOPED_TRACE(file.path.toStdString());
        try {
            const QImage image = Load_Picture(Full(file.path));
            ADD_FAILURE() << "loaded as " << image.width() << "x" << image.height();
        } catch (const Miravel_Error& error) {
            EXPECT_TRUE(error.number() == Err_Invalid_Picture || error.number() == Err_Out_Of_Memory)
                << error.number();
        }
    }
}

// Pixels a file leaves undefined take the background; every other pixel stays what it is.
// (BMP and GIF pixels are opaque or fully transparent, except in the alpha BMPs left out.)
TEST(Corpus_Test, UndefinedPixelsTakeTheBackground) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const QColor first(250, 0, 5);
    const QColor second(3, 240, 0);
    int files_with_undefined_pixels = 0;
    for (const Corpus_File& file : Manifest()) {
        const QString name = QFileInfo(file.path).fileName();
        if (file.category == QStringLiteral("bad") || name.startsWith(QStringLiteral("rgba")) ||
            name.endsWith(QStringLiteral(".jpg")) || name.endsWith(QStringLiteral(".jpeg")))
            continue;
        SCOPED_TRACE(file.path.toStdString());
        QImage a, b;
        try {
            a = Load_Picture(Full(file.path), first);
            b = Load_Picture(Full(file.path), second);
        } catch (const Miravel_Error&) {
            continue;
        }
        ASSERT_EQ(a.size(), b.size());
        bool any = false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                if (a.pixel(x, y) == b.pixel(x, y)) continue;
                any = true;
                ASSERT_EQ(a.pixel(x, y), first.rgb()) << x << "," << y;
                ASSERT_EQ(b.pixel(x, y), second.rgb()) << x << "," << y;
            }
        files_with_undefined_pixels += any;
    }
    // The cut-short and run-length-skipping BMPs and the transparent GIFs at least.
    EXPECT_GE(files_with_undefined_pixels, 10);
}

QImage Load_With_Qt(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QImage frame = reader.read();
    QImage shown(frame.size(), QImage::Format_RGB32);
    shown.fill(Picture_Background());
    QPainter(&shown).drawImage(0, 0, frame);
    return shown;
}

// Where Qt's readers are right, the fast JPEG path and our BMP and GIF decoders agree with them
// to the pixel. Qt's 16-bit BMPs are the exception: it does not scale 5-bit channels to full
// range; so is the one good GIF with uncovered screen pixels (see the GIF test below).
TEST(Corpus_Test, GivesQtsPixelsWhereQtIsRight) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    for (const Corpus_File& file : Files_Of(QStringLiteral("good"))) {
        if (file.path.startsWith(QStringLiteral("good/rgb16")) ||
            file.path == QStringLiteral("good/small-frame-interlaced.gif"))
            continue;
        SCOPED_TRACE(file.path.toStdString());
        EXPECT_EQ(Hash(Load_Picture(Full(file.path))), Hash(Load_With_Qt(Full(file.path))));
    }
}

// Every GIF that loads gives Qt's first frame, except where our rules differ from Qt's on
// purpose: screen pixels no frame covers are transparent (Qt gives them the GIF's background
// colour when there is no transparent index), and a first frame that loses pixels is refused.
TEST(Corpus_Test, GifsAgreeWithQtWhereTheRulesAgree) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    // The part of the screen each such file's first frame covers.
    const std::map<QString, QRect> uncovered = {
        {QStringLiteral("good/small-frame-interlaced.gif"), QRect(3, 2, 1, 1)},
        {QStringLiteral("questionable/frame-out-of-bounds.gif"), QRect(1, 0, 1, 1)},
        {QStringLiteral("questionable/zero-width-frame.gif"), QRect()},
    };
    // Refused: the first two lose pixels; the others were refused before as well, being cut
    // short inside the first frame or having a code size of 0 (Qt reads both).
    const std::set<QString> refused = {QStringLiteral("questionable/pixel-data-none.gif"),
                                       QStringLiteral("questionable/pixel-data-not-enough.gif"),
                                       QStringLiteral("questionable/hippopotamus.interlaced.truncated.gif"),
                                       QStringLiteral("questionable/issue-117-out-of-range.gif")};
    int compared = 0;
    for (const Corpus_File& file : Manifest()) {
        if (!file.path.endsWith(QStringLiteral(".gif")) || file.category == QStringLiteral("bad"))
            continue;
        SCOPED_TRACE(file.path.toStdString());
        if (refused.count(file.path)) {
            int error = 0;
            try {
                Load_Picture(Full(file.path));
            } catch (const Miravel_Error& e) {
                error = e.number();
            }
            EXPECT_EQ(error, Err_Invalid_Picture);
            continue;
        }
        const QImage ours = Load_Picture(Full(file.path));
        // Qt marks the pixels it leaves undefined by a zero alpha byte, even in RGB32 pictures.
        QImage frame = QImageReader(Full(file.path)).read();
        if (frame.format() == QImage::Format_RGB32) frame.reinterpretAsFormat(QImage::Format_ARGB32);
        QImage expected(frame.size(), QImage::Format_RGB32);
        expected.fill(Picture_Background());
        QPainter(&expected).drawImage(0, 0, frame);
        const auto found = uncovered.find(file.path);
        if (found != uncovered.end()) {
            QImage framed(expected.size(), QImage::Format_RGB32);
            framed.fill(Picture_Background());
            QPainter(&framed).drawImage(found->second, expected, found->second);
            expected = framed;
        }
        EXPECT_EQ(Hash(ours), Hash(expected));
        ++compared;
    }
    EXPECT_EQ(compared, 23);
}

int Largest_Channel(const QImage& image) {
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            most = std::max({most, qRed(p), qGreen(p), qBlue(p)});
        }
    return most;
}

TEST(Corpus_Test, SixteenBitChannelsReachFullScale) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    for (const char* name : {"good/rgb16.bmp", "good/rgb16-565.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Largest_Channel(Load_Picture(Full(QString::fromLatin1(name)))), 255);
    }
}

// The 10-10-10-2 file holds the picture of the 8-bit alpha one at finer steps of colour and
// coarser steps of alpha: where that one is opaque, the two agree.
TEST(Corpus_Test, TenBitBmpHasItsColours) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const QString eight_bit = Full(QStringLiteral("questionable/rgba32-1.bmp"));
    const QImage ten = Load_Picture(Full(QStringLiteral("questionable/rgba32-1010102.bmp")));
    const QImage eight = Load_Picture(eight_bit);
    const QImage eight_on_black = Load_Picture(eight_bit, QColor(0, 0, 0));
    ASSERT_EQ(ten.size(), eight.size());
    int opaque = 0;
    int most = 0;
    for (int y = 0; y < ten.height(); ++y)
        for (int x = 0; x < ten.width(); ++x) {
            const QRgb p = ten.pixel(x, y), q = eight.pixel(x, y);
            if (q != eight_on_black.pixel(x, y)) continue;
            ++opaque;
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    EXPECT_GT(opaque, ten.width() * ten.height() / 4);
    EXPECT_LE(most, 1);
    EXPECT_GT(Largest_Channel(ten), 200);
}

// Files that store one picture in different ways give one set of pixels.
TEST(Corpus_Test, VariantsOfOnePictureAgree) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const std::vector<std::vector<const char*>> families = {
        {"good/pal8.bmp", "good/pal8-0.bmp", "good/pal8os2.bmp", "good/pal8rle.bmp",
         "good/pal8topdown.bmp", "good/pal8v4.bmp", "good/pal8v5.bmp", "questionable/pal8offs.bmp",
         "questionable/pal8os2v2-16.bmp", "questionable/pal8oversizepal.bmp"},
        {"good/rgb24.bmp", "good/rgb24pal.bmp", "good/rgb32.bmp", "good/rgb32bf.bmp",
         "questionable/rgb32fakealpha.bmp", "questionable/rgb24lprof.bmp"},
        {"good/pal4.bmp", "good/pal4rle.bmp"},
        {"questionable/rgba32-1.bmp", "questionable/rgba32abf.bmp", "questionable/rgba32h56.bmp"},
        {"good/pal1.bmp", "questionable/badbitssize.bmp", "questionable/badfilesize.bmp",
         "questionable/badplanes.bmp"},
    };
    for (const auto& family : families) {
        const QByteArray expected = Hash(Load_Picture(Full(QString::fromLatin1(family[0]))));
        for (const char* name : family) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Hash(Load_Picture(Full(QString::fromLatin1(name)))), expected);
        }
    }
}

TEST(Corpus_Test, ExifOrientationIsIgnored) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    EXPECT_EQ(Load_Picture(Full(QStringLiteral("good/orientation_rectangle.jpg"))).size(), QSize(2, 1));
    const QString turned = Full(QStringLiteral("good/hopper_orientation_6.jpg"));
    QImageReader reader(turned);
    reader.setAutoTransform(true);
    EXPECT_NE(Hash(Load_Picture(turned)), Hash(reader.read().convertToFormat(QImage::Format_RGB32)));
}

}  // namespace
}  // namespace miravel
