/*
 * Builds, in memory, picture files that are cut short, declare huge sizes or repeat scans, for
 * testing how a reader copes with them. The JPEG ones start as valid output of Encode_Jpeg; the
 * helpers then walk the markers to find a scan and cut, patch or repeat bytes there. The PNG and
 * the icon around it are put together byte by byte. Hostile_Files gathers the results, each with a
 * file name and a number.
 */
#include "support/hostile_pictures.h"

#include <QBuffer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace miravel::test {

// The pixels depend only on the size, so each run produces the same files. The XOR pattern in blue
// adds fine detail to the smooth red and green ramps.
QImage Photo_Like(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) * 7) & 0xFF));
    return image;
}

// The scan options depend on the colour mode: separate_scans lists components 0 to 2 and so needs
// colour, while two_scans lists component 0 alone and needs grey. If both are set, separate_scans
// wins.
QByteArray Encode_Jpeg(const QImage& image, const Jpeg_Options& options) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // Set before jpeg_create_compress, which can already report errors. The standard handler ends
    // the process on a fatal error, so no failure comes back to the caller.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes the library allocate the output with malloc; this function
    // must free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = options.grey ? 1 : 3;
    info.in_color_space = options.grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that comes first. Quality, progression and scan
    // scripts come after, or the defaults would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (options.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = options.restart_rows;
    static const jpeg_scan_info separate[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0},
                                               {1, {2}, 0, 63, 0, 0}};
    // The first scan carries coefficient 0, the DC value, and the second coefficients 1 to 63.
    // Splitting them this way makes the file progressive.
    static const jpeg_scan_info two[2] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    if (options.separate_scans) {
        info.scan_info = separate;
        info.num_scans = 3;
    } else if (options.two_scans) {
        info.scan_info = two;
        info.num_scans = 2;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t(image.width()) * 3);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, int(info.next_scanline));
            if (options.grey) {
                row[std::size_t(x)] = static_cast<unsigned char>(qGray(p));
            } else {
                row[std::size_t(x) * 3] = static_cast<unsigned char>(qRed(p));
                row[std::size_t(x) * 3 + 1] = static_cast<unsigned char>(qGreen(p));
                row[std::size_t(x) * 3 + 2] = static_cast<unsigned char>(qBlue(p));
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // The buffer and size are final only after this call. Destroying the compressor does not free
    // the buffer, so it can still be copied below.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

namespace {

// The length is big-endian and counts its own two bytes but not the marker, which is why callers
// add 2. Four bytes must be readable from the marker on.
int Segment_Length(const QByteArray& jpeg, qsizetype marker) {
    return (uchar(jpeg[marker + 2]) << 8) | uchar(jpeg[marker + 3]);
}

// The offset of the n-th start-of-scan marker, -1 when there are fewer scans.
qsizetype Scan_Marker(const QByteArray& jpeg, int n) {
    qsizetype at = 2;
    int seen = 0;
    while (at + 4 <= jpeg.size()) {
        if (uchar(jpeg[at]) != 0xFF) return -1;
        const uchar code = uchar(jpeg[at + 1]);
        // The count goes up only at start-of-scan markers, because && skips seen++ for the others;
        // n starts at 0.
        if (code == 0xDA && seen++ == n) return at;
        if (code == 0xD9) return -1;
        at += 2 + Segment_Length(jpeg, at);
        if (code == 0xDA) {
            // Past the entropy-coded data: up to the next marker that is no restart marker.
            while (at + 1 < jpeg.size() &&
                   !(uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0 &&
                     (uchar(jpeg[at + 1]) < 0xD0 || uchar(jpeg[at + 1]) > 0xD7)))
                ++at;
        }
    }
    return -1;
}

// Changes only the declared size and leaves the compressed data alone. The JPEG must hold a
// baseline or a progressive frame header.
void Put_Size(QByteArray& jpeg, int width, int height) {
    const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2)) >= 0
                                ? jpeg.indexOf(QByteArray("\xFF\xC0", 2))
                                : jpeg.indexOf(QByteArray("\xFF\xC2", 2));
    // Height comes before width, after the marker, the length and one precision byte. 23170 is
    // 0x5A82, stored as 5A 82.
    jpeg[frame + 5] = char(height >> 8), jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8), jpeg[frame + 8] = char(width & 0xFF);
}

std::uint32_t Crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= uchar(c);
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is applied only when that bit is set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void Put_Big(QByteArray& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
}

void Put_Little(QByteArray& out, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.append(char((v >> (8 * k)) & 0xFF));
}

}  // namespace

QByteArray Png_Declaring(int width, int height) {
    QByteArray chunk("IHDR");
    Put_Big(chunk, std::uint32_t(width));
    Put_Big(chunk, std::uint32_t(height));
    chunk.append(QByteArray("\x08\x06\0\0\0", 5));  // 8-bit RGBA, no interlacing
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The header, then the start of a compressed stream that ends at once, then the end.
    for (const QByteArray& c : {chunk, QByteArray("IDAT\x78\x9c", 6), QByteArray("IEND")}) {
        // Each chunk here begins with its four-letter type, which the length leaves out but the
        // checksum covers. The header chunk has 17 bytes and declares 13.
        Put_Big(png, std::uint32_t(c.size() - 4));
        png += c;
        Put_Big(png, Crc32(c));
    }
    return png;
}

QByteArray Icon_Holding(const QByteArray& image) {
    QByteArray icon;
    Put_Little(icon, 0, 2);
    Put_Little(icon, 1, 2);  // an icon, not a cursor
    Put_Little(icon, 1, 2);  // one image
    // The directory's entry: 0 x 0 stands for 256 x 256, whatever the image holds.
    icon.append(QByteArray(4, '\0'));
    Put_Little(icon, 1, 2);
    Put_Little(icon, 32, 2);
    Put_Little(icon, std::uint32_t(image.size()), 4);
    // The image's offset: 6 bytes of header plus 16 of directory entry.
    Put_Little(icon, 22, 4);
    return icon + image;
}

// Gives the first byte of compressed data after the scan's header, or -1 when there is no such
// scan.
qsizetype Scan_Data(const QByteArray& jpeg, int n) {
    const qsizetype marker = Scan_Marker(jpeg, n);
    return marker < 0 ? -1 : marker + 2 + Segment_Length(jpeg, marker);
}

// The copies go in before the end marker and the original scan stays, so 1000 repeats make 1001 AC
// scans.
QByteArray Jpeg_With_Repeated_Scans(const QImage& image, int repeats) {
    const QByteArray jpeg = Encode_Jpeg(image, {.grey = true, .two_scans = true});
    // The AC scan runs from its marker up to the end marker.
    const qsizetype from = Scan_Marker(jpeg, 1);
    const qsizetype to = jpeg.size() - 2;
    const QByteArray scan = jpeg.mid(from, to - from);
    return jpeg.left(to) + scan.repeated(repeats) + jpeg.mid(to);
}

QByteArray Jpeg_Declaring(int width, int height) {
    QByteArray jpeg = Encode_Jpeg(Photo_Like(16, 16));
    Put_Size(jpeg, width, height);
    // Keeps eight bytes of the first scan's data and closes the file properly, so little data
    // stands behind the declared size.
    return jpeg.left(Scan_Data(jpeg, 0) + 8) + QByteArray("\xFF\xD9", 2);
}

QByteArray Bmp_Cut_Short() {
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    Photo_Like(40, 30).save(&buffer, "BMP");
    return bmp.left(bmp.size() / 2);
}

// At four bytes a pixel, 23170 x 23170 needs 2,147,395,600 bytes, just under 2^31, while 30000 x
// 30000 needs 3.6 billion. The icon carries a .jpg name, so its extension does not match its
// content.
std::vector<Hostile_File> Hostile_Files() {
    const QByteArray jpeg = Encode_Jpeg(Photo_Like(160, 120));
    const QByteArray end("\xFF\xD9", 2);
    return {
        {QStringLiteral("half-and-end-marker.jpg"), jpeg.left(jpeg.size() / 2) + end, 481},
        {QStringLiteral("huge-frame-then-end.jpg"), Jpeg_Declaring(23170, 23170), 481},
        {QStringLiteral("bmp-cut-short.bmp"), Bmp_Cut_Short(), 481},
        {QStringLiteral("icon-of-a-huge-png.jpg"), Icon_Holding(Png_Declaring(30000, 30000)), 7},
        {QStringLiteral("thousand-empty-scans.jpg"),
         Jpeg_With_Repeated_Scans(Photo_Like(64, 64), 1000), 481},
    };
}

}  // namespace miravel::test
