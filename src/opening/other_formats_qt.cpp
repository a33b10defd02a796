// The reader of the formats only Qt's image readers know: linked into the window, and built
// on its own as the module miravel-measure loads when such a file comes (other_formats.h).

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "opening/other_formats.h"

namespace {

// The numbers of the program's errors this reader gives.
constexpr int Not_A_Picture = 481;
constexpr int Out_Of_Memory = 7;

// The largest picture the analysis measures, in pixels (as the loader's).
constexpr std::int64_t Max_Picture_Pixels = 536'870'911;

// Qt's readers refuse by their own limit before ours is asked; theirs only needs to let the
// largest picture through (4 bytes a pixel, or 8 for 16-bit sources). Set again only when the
// program's cap changes, so reads on several threads do not all write Qt's one setting.
void Set_Reader_Limit(std::int64_t ceiling) {
    static std::mutex mutex;
    static std::optional<std::int64_t> set_for;
    const std::lock_guard lock(mutex);
    if (set_for == ceiling) return;
    std::int64_t mib = (Max_Picture_Pixels * 8 >> 20) + 1;
    if (ceiling > 0) mib = std::min(mib, (ceiling >> 20) + 1);
    QImageReader::setAllocationLimit(int(mib));
    set_for = ceiling;
}

std::int64_t Big_Endian(const uchar* p) {
    return std::int64_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
std::int64_t Little_Endian(const uchar* p) {
    return std::int64_t(std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24));
}

// The size of the picture Qt's icon reader makes: that of the file's first image, a PNG or a
// bitmap of twice its height (colours, then the mask). Its own answer is the directory's entry,
// which never says more than 256 whatever the image holds.
QSize Icon_Size(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    if (data.size() < 22 || (bytes[4] | bytes[5] << 8) == 0) return {};
    const std::int64_t offset = Little_Endian(bytes + 18) & 0xFFFFFFFF;
    if (offset + 24 > data.size()) return {};
    const uchar* image = bytes + offset;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0) {
        width = Big_Endian(image + 16);
        height = Big_Endian(image + 20);
    } else {
        width = Little_Endian(image + 4);
        height = Little_Endian(image + 8) / 2;
    }
    if (width <= 0 || height <= 0) return {};
    // Larger than any picture we measure: refused as too large by the claim.
    return QSize(int(std::min(width, Max_Picture_Pixels)),
                 int(std::min(height, Max_Picture_Pixels)));
}

// Qt's readers whose size we know before they allocate: the ones Qt itself holds, and the icon
// reader through Icon_Size. Readers of other formats that may be installed are not asked.
bool Size_Known_Beforehand(const QByteArray& format) {
    static const char* const known[] = {"png", "jpeg", "jpg", "ppm", "pgm",
                                        "pbm", "xbm",  "xpm", "ico", "cur"};
    for (const char* name : known)
        if (format == name) return true;
    return false;
}

// A row of 32-bit pixels (RGB32 or ARGB32, each drawn by its alpha byte: a reader may leave
// undefined pixels as 0 even in an RGB32 picture) made opaque over the background.
void Flatten_Row(const QRgb* from, QRgb* row, int width, unsigned background) {
    const std::uint32_t r = std::uint32_t(qRed(background));
    const std::uint32_t g = std::uint32_t(qGreen(background));
    const std::uint32_t b = std::uint32_t(qBlue(background));
    for (int x = 0; x < width; ++x) {
        const QRgb p = from[x];
        const std::uint32_t a = std::uint32_t(qAlpha(p));
        if (a == 255) {
            row[x] = p;
            continue;
        }
        const auto mix = [a](std::uint32_t c, std::uint32_t under) {
            return int((c * a + under * (255 - a) + 127) / 255);
        };
        row[x] = qRgb(mix(std::uint32_t(qRed(p)), r), mix(std::uint32_t(qGreen(p)), g),
                      mix(std::uint32_t(qBlue(p)), b));
    }
}

// The 32-bit format the pixels are drawn from: other formats are converted to it first.
QImage::Format Flat_Format(const QImage& image) {
    return image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// Opaque pixels in the host's picture, any alpha drawn over the background, copied from an
// image of Qt's own.
int Flatten(QImage image, const Miravel_Picture_Host& host, unsigned char* bits,
            long long bytes_per_line) {
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32) {
        image.convertTo(Flat_Format(image));
        if (image.isNull()) return Out_Of_Memory;
    }
    if (bits == nullptr) {
        if (const int error = host.new_picture(host.context, image.width(), image.height(), &bits,
                                               &bytes_per_line))
            return error;
    }
    for (int y = 0; y < image.height(); ++y)
        Flatten_Row(reinterpret_cast<const QRgb*>(image.constScanLine(y)),
                    reinterpret_cast<QRgb*>(bits + y * bytes_per_line), image.width(),
                    host.background);
    return 0;
}

// The same for an image the reader wrote into the host's picture itself, at its own depth and
// row length (`line`, never more than the picture's): each row widened to 32 bits in place,
// from the last row back, so that no row is written over before it is read (each converted
// alone, as the whole image would be).
int Flatten_In_Place(const QImage& image, qsizetype line, const Miravel_Picture_Host& host,
                     unsigned char* bits, long long bytes_per_line) {
    const QImage::Format format = image.format();
    const bool convert = format != QImage::Format_RGB32 && format != QImage::Format_ARGB32;
    const QImage::Format flat = Flat_Format(image);
    const QList<QRgb> colours = image.colorTable();
    for (int y = image.height() - 1; y >= 0; --y) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * bytes_per_line);
        if (!convert) {
            Flatten_Row(row, row, image.width(), host.background);
            continue;
        }
        QImage stored(static_cast<const uchar*>(bits + y * line), image.width(), 1, line, format);
        if (!colours.isEmpty()) stored.setColorTable(colours);
        const QImage converted = stored.convertToFormat(flat);
        if (converted.isNull()) return Out_Of_Memory;
        Flatten_Row(reinterpret_cast<const QRgb*>(converted.constScanLine(0)), row, image.width(),
                    host.background);
    }
    return 0;
}

// Qt's readers that decode into an image given to them when its size and format are those of
// the picture (QImageIOHandler::allocateImage), so that the picture needs no second copy.
bool Reads_Into_Given_Image(const QByteArray& format) {
    static const char* const known[] = {"png", "jpeg", "jpg", "ppm", "pgm", "pbm"};
    for (const char* name : known)
        if (format == name) return true;
    return false;
}

int Read(const QByteArray& data, const Miravel_Picture_Host& host) {
    Set_Reader_Limit(host.memory_limit);
    QByteArray contents = data;
    QBuffer buffer(&contents);
    buffer.open(QIODevice::ReadOnly);
    auto reader = std::make_unique<QImageReader>(&buffer);
    reader->setAutoTransform(false);
    if (!reader->canRead() || !Size_Known_Beforehand(reader->format())) return Not_A_Picture;
    const bool icon = reader->format() == "ico" || reader->format() == "cur";
    const QSize size = icon ? Icon_Size(data) : reader->size();
    if (!size.isValid()) return Not_A_Picture;
    const QImage::Format format = icon ? QImage::Format_Invalid : reader->imageFormat();
    // Up to 8 bytes a pixel for 16-bit sources; a depth other than 32 bits is converted too.
    const int depth =
        format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    // More pixels than the analysis measures: 7, as the claim would say, before the sums below
    // can overflow.
    if (pixels > Max_Picture_Pixels) return Out_Of_Memory;
    // Read straight into the picture where the reader takes an image given to it and its
    // pixels fit in the picture's memory; otherwise into an image of Qt's, then copied.
    const bool in_place = depth <= 32 && Reads_Into_Given_Image(reader->format());
    const std::int64_t extra =
        in_place ? 0 : pixels * depth / 8 + (depth != 32 ? pixels * 4 : 0);
    if (const int error = host.claim(host.context, size.width(), size.height(), extra))
        return error;
    if (!in_place) {
        QImage image;
        if (!reader->read(&image) || image.isNull()) return Not_A_Picture;
        reader.reset();
        return Flatten(std::move(image), host, nullptr, 0);
    }
    unsigned char* bits = nullptr;
    long long bytes_per_line = 0;
    if (const int error =
            host.new_picture(host.context, size.width(), size.height(), &bits, &bytes_per_line))
        return error;
    const qsizetype line = (qsizetype(size.width()) * depth + 31) / 32 * 4;
    // No cleanup function: the memory is the host's picture's.
    QImage image(bits, size.width(), size.height(), line, format);
    if (!reader->read(&image) || image.isNull()) return Not_A_Picture;
    reader.reset();
    if (image.constBits() == bits && image.format() == format && image.size() == size)
        return Flatten_In_Place(image, line, host, bits, bytes_per_line);
    // The reader made an image of its own after all.
    return Flatten(std::move(image), host, bits, bytes_per_line);
}

}  // namespace

extern "C" {

Q_DECL_EXPORT int miravel_can_read(const char* data, long long size) {
    try {
        QByteArray copy(data, qsizetype(size));
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        return QImageReader(&buffer).canRead() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

Q_DECL_EXPORT int miravel_read(const char* data, long long size, const Miravel_Picture_Host* host) {
    try {
        return Read(QByteArray::fromRawData(data, qsizetype(size)), *host);
    } catch (const std::bad_alloc&) {
        return Out_Of_Memory;
    } catch (...) {
        return Not_A_Picture;
    }
}

}  // extern "C"
