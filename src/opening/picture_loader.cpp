#include "opening/picture_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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

// The memory of every picture the loader has handed out and not yet seen freed, and of every
// decoding under way, shared by all threads.
struct Budget {
    std::mutex mutex;
    std::condition_variable freed;
    std::int64_t claimed = 0;
    std::int64_t held_by_waiters = 0;  // claimed by threads that wait themselves
    std::map<std::thread::id, std::int64_t> by_thread;
};

Budget& The_Budget() {
    static Budget* budget = new Budget;  // never destroyed: pictures may outlive main()
    return *budget;
}

thread_local bool Waits_For_Others = false;
thread_local Memory_Claim* Innermost_Claim = nullptr;

void Take(std::int64_t bytes, std::source_location where) {
    Budget& budget = The_Budget();
    std::unique_lock lock(budget.mutex);
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        const std::int64_t available = Available_Memory();
        if (budget.claimed + bytes <= available) break;
        const auto entry = budget.by_thread.find(self);
        const std::int64_t mine = entry == budget.by_thread.end() ? 0 : entry->second;
        // What other threads hold and will give back; the system's figure counts the part
        // they have already touched a second time, so freeing it gains up to twice as much.
        const std::int64_t freeable = budget.claimed - mine - budget.held_by_waiters;
        if (!Waits_For_Others || freeable <= 0 || bytes > available - budget.claimed + 2 * freeable)
            throw Miravel_Error(Err_Out_Of_Memory, where);
        budget.held_by_waiters += mine;
        // Others who wait on this thread's memory must look again: it is not coming back.
        budget.freed.notify_all();
        budget.freed.wait(lock);
        budget.held_by_waiters -= mine;
    }
    budget.claimed += bytes;
    budget.by_thread[self] += bytes;
}

void Give_Back(std::thread::id owner, std::int64_t bytes) {
    if (bytes == 0) return;
    Budget& budget = The_Budget();
    {
        const std::lock_guard lock(budget.mutex);
        budget.claimed -= bytes;
        const auto entry = budget.by_thread.find(owner);
        if (entry != budget.by_thread.end() && (entry->second -= bytes) == 0)
            budget.by_thread.erase(entry);
    }
    budget.freed.notify_all();
}

// A picture's memory and the share of the budget it holds until its last copy is gone.
struct Held_Picture {
    void* memory;
    std::int64_t bytes;
    std::thread::id owner;
    unsigned char* start = nullptr;
};

// The memory of a thread's last picture, kept for its next one (Keep_Picture_Memory).
struct Kept_Memory {
    platform::Picture_Memory memory;
    std::size_t bytes = 0;
    void Release() {
        if (memory.token != nullptr) platform::Free_Picture_Memory(memory.token);
        memory = {};
        bytes = 0;
    }
    ~Kept_Memory() { Release(); }
};
thread_local bool Keeps_Memory = false;
thread_local Kept_Memory Kept;

// Memory for a picture: the thread's kept block when it is large enough, else fresh.
platform::Picture_Memory Picture_Memory_For(std::size_t bytes) {
    if (Keeps_Memory && Kept.memory.token != nullptr) {
        if (Kept.bytes >= bytes) {
            const platform::Picture_Memory memory = Kept.memory;
            Kept.memory = {};
            Kept.bytes = 0;
            return memory;
        }
        // Too small: given back first, so the thread never holds two blocks.
        Kept.Release();
    }
    return platform::Allocate_Picture_Memory(bytes);
}

void Free_Held_Picture(void* info) {
    auto* held = static_cast<Held_Picture*>(info);
    if (Keeps_Memory && held->owner == std::this_thread::get_id()) {
        Kept.Release();
        Kept.memory = {held->start, held->memory};
        Kept.bytes = std::size_t(held->bytes);
    } else {
        platform::Free_Picture_Memory(held->memory);
    }
    Give_Back(held->owner, held->bytes);
    delete held;
}

}  // namespace

void Limit_Picture_Memory(std::int64_t bytes) {
    Memory_Ceiling.store(bytes > 0 ? bytes : 0);
    Set_Reader_Limit();
}

void Wait_For_Memory_Of_Others(bool wait) { Waits_For_Others = wait; }

void Keep_Picture_Memory(bool keep) {
    Keeps_Memory = keep;
    if (!keep) Kept.Release();
}

Memory_Claim::Memory_Claim(std::int64_t width, std::int64_t height, std::int64_t extra_bytes,
                           std::source_location where)
    : bytes_(0), owner_(std::this_thread::get_id()), outer_(Innermost_Claim) {
    if (width <= 0 || height <= 0) throw Miravel_Error(Err_Invalid_Picture, where);
    if (width > Max_Picture_Pixels || height > Max_Picture_Pixels ||
        width * height > Max_Picture_Pixels)
        throw Miravel_Error(Err_Out_Of_Memory, where);
    const std::int64_t bytes = width * height * 4 + extra_bytes + Margin_Bytes;
    Take(bytes, where);
    bytes_ = bytes;
    Innermost_Claim = this;
}

Memory_Claim::~Memory_Claim() {
    Innermost_Claim = outer_;
    Give_Back(owner_, bytes_);
}

QImage New_Picture(int width, int height, std::source_location where) {
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    // The picture keeps its share of the claim it was made under, or a claim of its own.
    const std::int64_t share = std::int64_t(bytes);
    Memory_Claim* claim = Innermost_Claim;
    if (claim != nullptr && claim->bytes_ >= share) {
        claim->bytes_ -= share;
    } else {
        Take(share, where);
    }
    auto* held = new (std::nothrow) Held_Picture{nullptr, share, std::this_thread::get_id()};
    const platform::Picture_Memory memory =
        held == nullptr ? platform::Picture_Memory{} : Picture_Memory_For(bytes);
    if (memory.start == nullptr) {
        delete held;
        Give_Back(std::this_thread::get_id(), share);
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    held->memory = memory.token;
    held->start = memory.start;
    QImage picture(memory.start, width, height, qsizetype(width) * 4, QImage::Format_RGB32,
                   Free_Held_Picture, held);
    if (picture.isNull()) {
        Free_Held_Picture(held);
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    return picture;
}

}  // namespace loading

namespace {

// Opaque pixels in a picture of the loader's own, any alpha drawn over the background.
QImage Flatten(QImage image, QColor background, std::source_location where) {
    const QImage::Format format = image.format();
    // 32-bit pictures are always drawn by their alpha byte: a reader may leave undefined pixels
    // as 0 even in an RGB32 picture.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32) {
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    QImage picture = loading::New_Picture(image.width(), image.height(), where);
    const std::uint32_t r = std::uint32_t(background.red());
    const std::uint32_t g = std::uint32_t(background.green());
    const std::uint32_t b = std::uint32_t(background.blue());
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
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
    return picture;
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
    const std::int64_t most = loading::Max_Picture_Pixels;
    return QSize(int(std::min(width, most)), int(std::min(height, most)));
}

// Qt's readers whose size we know before they allocate: the ones Qt itself holds, and the icon
// reader through Icon_Size. Readers of other formats that may be installed are not asked.
bool Size_Known_Beforehand(const QByteArray& format) {
    static const char* const known[] = {"png", "jpeg", "jpg", "ppm", "pgm", "pbm",
                                        "xbm", "xpm", "ico", "cur"};
    for (const char* name : known)
        if (format == name) return true;
    return false;
}

QImage Load_With_Qt(const QByteArray& data, QColor background, std::source_location where) {
    std::call_once(loading::Reader_Limit_Once, loading::Set_Reader_Limit);
    QByteArray contents = data;
    QBuffer buffer(&contents);
    buffer.open(QIODevice::ReadOnly);
    auto reader = std::make_unique<QImageReader>(&buffer);
    reader->setAutoTransform(false);
    if (!reader->canRead() || !Size_Known_Beforehand(reader->format()))
        throw Miravel_Error(Err_Invalid_Picture, where);
    const bool icon = reader->format() == "ico" || reader->format() == "cur";
    const QSize size = icon ? Icon_Size(data) : reader->size();
    if (!size.isValid()) throw Miravel_Error(Err_Invalid_Picture, where);
    const QImage::Format format = icon ? QImage::Format_Invalid : reader->imageFormat();
    // Up to 8 bytes a pixel for 16-bit sources; a depth other than 32 bits is converted too.
    const int depth = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    // More pixels than the analysis measures: 7, as the claim would say, before the sums below
    // can overflow.
    if (pixels > loading::Max_Picture_Pixels) throw Miravel_Error(Err_Out_Of_Memory, where);
    const std::int64_t extra = pixels * depth / 8 + (depth != 32 ? pixels * 4 : 0);
    const loading::Memory_Claim claim(size.width(), size.height(), extra, where);
    try {
        QImage image;
        if (!reader->read(&image) || image.isNull()) throw Miravel_Error(Err_Invalid_Picture, where);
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

// True when the file, read once more, holds exactly `contents`. File times change only a few
// times a second, so a rewrite in place during a read can leave them as they were: a reading
// that took in part of the old and part of the new file only shows in its bytes.
bool Reads_The_Same(const QByteArray& name, const QByteArray& contents, std::source_location where) {
    platform::Input_File file(name, where);
    if (file.Size() != contents.size()) return false;
    constexpr qsizetype Chunk = 256 << 10;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        const std::int64_t got = file.Read(buffer.data(), Chunk, where);
        if (got == 0) return done == contents.size();
        if (done + got > contents.size() ||
            std::memcmp(buffer.constData(), contents.constData() + done, std::size_t(got)) != 0)
            return false;
        done += got;
    }
}

// The whole file in one read: Qt's readers would fetch it in many small ones. Decoding works on
// this one copy, and a copy is only kept when the file did not change while it was read, so a
// file rewritten meanwhile gives its whole old or whole new contents, or an error.
QByteArray Read_Whole_File(const QByteArray& name, std::source_location where) {
    if (name.isEmpty() || name.contains('\0')) throw Miravel_Error(Err_File_Not_Found, where);
    constexpr int Attempts = 5;
    for (int attempt = 1;; ++attempt) {
        platform::Input_File file(name, where);
        const QByteArray version = file.Version();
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
        char more = 0;
        if (read_up_to(contents.size()) && file.Read(&more, 1, where) == 0 &&
            file.Version() == version && Reads_The_Same(name, contents, where))
            return contents;
        if (attempt == Attempts) throw Miravel_Error(Err_Device_IO, where);
    }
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
