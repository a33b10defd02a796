#include "opening/picture_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "common/errors.h"
#include "opening/bmp_decoder.h"
#include "opening/gif_decoder.h"
#include "opening/jpeg_decoder.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace miravel {
namespace loading {
namespace {

std::atomic<std::int64_t> Claimed_Bytes{0};
std::atomic<std::int64_t> Memory_Ceiling{0};

// Room kept free for everything else a load touches (decoder state, Qt's small buffers).
constexpr std::int64_t Margin_Bytes = 16 << 20;

// What a new picture may take now: what the system has available, within our own ceiling.
std::int64_t Available_Memory() {
    std::int64_t available = platform::Available_Memory();
    if (available < 0) available = std::int64_t(1) << 40;  // unknown: let allocation decide
    const std::int64_t ceiling = Memory_Ceiling.load();
    if (ceiling > 0) available = std::min(available, ceiling);
    return available;
}

// Qt's readers refuse by their own limit before ours is asked; theirs only needs to let the
// largest picture through (4 bytes a pixel, or 8 for 16-bit sources).
void Set_Reader_Limit() {
    std::int64_t mib = (Max_Picture_Pixels * 8 >> 20) + 1;
    const std::int64_t ceiling = Memory_Ceiling.load();
    if (ceiling > 0) mib = std::min(mib, (ceiling >> 20) + 1);
    QImageReader::setAllocationLimit(int(mib));
}

std::once_flag Reader_Limit_Once;

}  // namespace

void Limit_Picture_Memory(std::int64_t bytes) {
    Memory_Ceiling.store(bytes > 0 ? bytes : 0);
    Set_Reader_Limit();
}

Memory_Claim::Memory_Claim(std::int64_t width, std::int64_t height, std::int64_t extra_bytes,
                           std::source_location where)
    : bytes_(0) {
    if (width <= 0 || height <= 0) throw Miravel_Error(Err_Invalid_Picture, where);
    if (width > Max_Picture_Pixels || height > Max_Picture_Pixels ||
        width * height > Max_Picture_Pixels)
        throw Miravel_Error(Err_Out_Of_Memory, where);
    const std::int64_t bytes = width * height * 4 + extra_bytes + Margin_Bytes;
    const std::int64_t before = Claimed_Bytes.fetch_add(bytes);
    if (before + bytes > Available_Memory()) {
        Claimed_Bytes.fetch_sub(bytes);
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    bytes_ = bytes;
}

Memory_Claim::~Memory_Claim() { Claimed_Bytes.fetch_sub(bytes_); }

QImage New_Picture(int width, int height, std::source_location where) {
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    const platform::Picture_Memory memory = platform::Allocate_Picture_Memory(bytes);
    if (memory.start == nullptr) throw Miravel_Error(Err_Out_Of_Memory, where);
    try {
        QImage picture(memory.start, width, height, qsizetype(width) * 4, QImage::Format_RGB32,
                       platform::Free_Picture_Memory, memory.token);
        if (picture.isNull()) throw std::bad_alloc();
        return picture;
    } catch (const std::bad_alloc&) {
        platform::Free_Picture_Memory(memory.token);
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
}

}  // namespace loading

namespace {

// Opaque pixels, any alpha drawn over the background, in the picture's own memory where the
// depth allows it.
QImage Flatten(QImage image, QColor background, std::source_location where) {
    const QImage::Format format = image.format();
    // Qt's GIF reader leaves pixels no frame covers as 0 even in its RGB32 pictures: those are
    // transparent too, so 32-bit pictures are always drawn by their alpha byte.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32) {
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    const std::uint32_t r = std::uint32_t(background.red());
    const std::uint32_t g = std::uint32_t(background.green());
    const std::uint32_t b = std::uint32_t(background.blue());
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            const std::uint32_t a = std::uint32_t(qAlpha(p));
            if (a == 255) continue;
            const auto mix = [a](std::uint32_t c, std::uint32_t under) {
                return int((c * a + under * (255 - a) + 127) / 255);
            };
            row[x] = qRgb(mix(std::uint32_t(qRed(p)), r), mix(std::uint32_t(qGreen(p)), g),
                          mix(std::uint32_t(qBlue(p)), b));
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

QImage Load_With_Qt(const QByteArray& data, QColor background, std::source_location where) {
    std::call_once(loading::Reader_Limit_Once, loading::Set_Reader_Limit);
    QByteArray contents = data;
    QBuffer buffer(&contents);
    buffer.open(QIODevice::ReadOnly);
    auto reader = std::make_unique<QImageReader>(&buffer);
    reader->setAutoTransform(false);
    if (!reader->canRead()) throw Miravel_Error(Err_Invalid_Picture, where);
    const QSize size = reader->size();
    std::int64_t extra = 0;
    if (size.isValid()) {
        const QImage::Format format = reader->imageFormat();
        const int depth = format == QImage::Format_Invalid
                              ? 32
                              : QImage::toPixelFormat(format).bitsPerPixel();
        // A reader that produces some other depth needs its picture and our copy at once.
        if (depth != 32) extra = std::int64_t(size.width()) * size.height() * depth / 8;
    }
    std::optional<loading::Memory_Claim> claim;
    if (size.isValid()) claim.emplace(size.width(), size.height(), extra, where);
    try {
        QImage image;
        if (!reader->read(&image) || image.isNull()) throw Miravel_Error(Err_Invalid_Picture, where);
        // Some readers (GIF) keep a share of the picture they return: let it go first, or
        // drawing over the background would copy the whole picture.
        reader.reset();
        return Flatten(std::move(image), background, where);
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
}

// True when the first bytes of a file are those of a picture format we or Qt's readers know.
bool Could_Be_Picture(const QByteArray& head) {
    if (loading::Looks_Like_Jpeg(head) || loading::Looks_Like_Bmp(head) ||
        loading::Looks_Like_Gif(head))
        return true;
    QByteArray copy = head;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).canRead();
}

// The whole file in one read: Qt's readers would fetch it in many small ones.
QByteArray Read_Whole_File(const QByteArray& name, std::source_location where) {
    if (name.isEmpty() || name.contains('\0')) throw Miravel_Error(Err_File_Not_Found, where);
    platform::Input_File file(name, where);
    const std::int64_t size = file.Size();
    if (size <= 0) throw Miravel_Error(Err_Invalid_Picture, where);
    // The file itself must fit beside its picture; claimed only while it is read.
    const loading::Memory_Claim claim(1, 1, size, where);
    QByteArray contents;
    try {
        contents.resize(qsizetype(size));
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    qsizetype done = 0;
    // Fills the buffer up to `until`; false when the file ended first.
    const auto read_up_to = [&](qsizetype until) {
        while (done < until) {
            const std::int64_t got = file.Read(contents.data() + done, until - done, where);
            if (got == 0) return false;  // the file shrank while it was read
            done += got;
        }
        return true;
    };
    // A large file is looked at before the whole of it is read: a film or an archive named
    // .jpg is refused at once.
    constexpr qsizetype Head = 64 << 10;
    if (contents.size() > Head && read_up_to(Head) &&
        !Could_Be_Picture(QByteArray::fromRawData(contents.constData(), Head)))
        throw Miravel_Error(Err_Invalid_Picture, where);
    read_up_to(contents.size());
    contents.truncate(done);
    return contents;
}

}  // namespace

QColor Picture_Background() { return QColor(255, 255, 255); }

QImage Load_Picture_From_Memory(const QByteArray& data, QColor background,
                                std::source_location where) {
    if (data.isEmpty()) throw Miravel_Error(Err_Invalid_Picture, where);
    try {
        if (loading::Looks_Like_Jpeg(data)) {
            QImage picture = loading::Decode_Jpeg(data, where);
            if (!picture.isNull()) return picture;
        } else if (loading::Looks_Like_Bmp(data)) {
            return loading::Decode_Bmp(data, background, where);
        } else if (loading::Looks_Like_Gif(data)) {
            return loading::Decode_Gif(data, background, where);
        }
        return Load_With_Qt(data, background, where);
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
}

QImage Load_Picture(const QString& path, QColor background, std::source_location where) {
    return Load_Picture_From_Memory(Read_Whole_File(platform::Native_Name(path), where), background,
                                    where);
}

QImage Load_Picture_File(const QByteArray& native_path, QColor background,
                         std::source_location where) {
    return Load_Picture_From_Memory(Read_Whole_File(native_path, where), background, where);
}

}  // namespace miravel
