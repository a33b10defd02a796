#include "opening/picture_loader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "common/errors.h"
#include "opening/bmp_decoder.h"
#include "opening/gif_decoder.h"
#include "opening/jpeg_decoder.h"
#include "opening/other_formats.h"
#include "platform/memory.h"
#include "platform/module_library.h"
#include "platform/native_files.h"

namespace miravel {
namespace {

thread_local loading::Row_Watcher* Watcher = nullptr;

// The reader of the other formats: the one the program linked in, or the module's, loaded on
// first need; null when neither is there (Module_Path then names the module looked for).
std::mutex Other_Formats_Mutex;
std::optional<loading::Other_Formats> Linked_Or_Loaded;
std::string Module_Path;

const loading::Other_Formats* The_Other_Formats() {
    const std::lock_guard lock(Other_Formats_Mutex);
    if (!Linked_Or_Loaded) {
        loading::Other_Formats found;
        // In the programs' folder (the build folder and the installed folder alike), never
        // from the working folder; never unloaded, as pictures it read may still be around.
        Module_Path = platform::In_Program_File_Folder(MIRAVEL_MODULE_FILE);
        if (void* module = platform::Load_Module(Module_Path)) {
            found.can_read = reinterpret_cast<Miravel_Can_Read*>(
                platform::Module_Function(module, loading::Other_Formats_Can_Read));
            found.read = reinterpret_cast<Miravel_Read*>(
                platform::Module_Function(module, loading::Other_Formats_Read));
        }
        Linked_Or_Loaded = found;
    }
    const loading::Other_Formats& formats = *Linked_Or_Loaded;
    return formats.can_read != nullptr && formats.read != nullptr ? &formats : nullptr;
}

// A file no reader of ours knows, when the other formats' reader is missing: the message says
// which file the program lacks, as the file may be a picture all the same.
[[noreturn]] void No_Other_Formats(std::source_location where) {
    std::string module;
    {
        const std::lock_guard lock(Other_Formats_Mutex);
        module = Module_Path;
    }
    if (module.empty()) throw Miravel_Error(Err_Invalid_Picture, where);
    throw Miravel_Error(Err_Invalid_Picture,
                        Error_Description(Err_Invalid_Picture) +
                            ": форматы, кроме JPEG, BMP и GIF, читает модуль " +
                            platform::Shown_Name(module) + ", а он не загружается",
                        where);
}

// One read through the other formats' reader: the claim it asks for and the picture it fills.
struct Other_Read {
    std::source_location where;
    std::optional<loading::Memory_Claim> claim;
    loading::Picture picture;

    static int Claim(void* context, long long width, long long height, long long extra_bytes) {
        auto* read = static_cast<Other_Read*>(context);
        if (read->claim) return Err_Invalid_Picture;
        try {
            read->claim.emplace(width, height, extra_bytes, read->where);
            return 0;
        } catch (const Miravel_Error& e) {
            return e.number();
        } catch (const std::bad_alloc&) {
            return Err_Out_Of_Memory;
        }
    }
    static int Make(void* context, int width, int height, unsigned char** bits,
                    long long* bytes_per_line) {
        auto* read = static_cast<Other_Read*>(context);
        if (!read->picture.Is_Null() || width <= 0 || height <= 0) return Err_Invalid_Picture;
        try {
            read->picture = loading::New_Picture(width, height, read->where);
        } catch (const Miravel_Error& e) {
            return e.number();
        } catch (const std::bad_alloc&) {
            return Err_Out_Of_Memory;
        }
        *bits = read->picture.Bits();
        *bytes_per_line = read->picture.Bytes_Per_Line();
        return 0;
    }
};

loading::Picture Read_Other_Format(std::string_view data, loading::Rgb background,
                                   std::source_location where) {
    const loading::Other_Formats* formats = The_Other_Formats();
    if (formats == nullptr) No_Other_Formats(where);
    Other_Read read{where, std::nullopt, {}};
    const Miravel_Picture_Host host{&read, &Other_Read::Claim, &Other_Read::Make,
                                    loading::Picture_Memory_Limit(), background};
    const int error = formats->read(data.data(), static_cast<long long>(data.size()), &host);
    if (error != 0) throw Miravel_Error(error, where);
    if (read.picture.Is_Null()) throw Miravel_Error(Err_Invalid_Picture, where);
    return std::move(read.picture);
}

// True when the first bytes of a file are those of a picture format we or Qt's readers know.
bool Could_Be_Picture(std::string_view head) {
    if (loading::Looks_Like_Jpeg(head) || loading::Looks_Like_Bmp(head) ||
        loading::Looks_Like_Gif(head))
        return true;
    const loading::Other_Formats* formats = The_Other_Formats();
    return formats != nullptr &&
           formats->can_read(head.data(), static_cast<long long>(head.size())) != 0;
}

// How often a file that changes while it is read is read again before the reading fails (57).
constexpr int Read_Attempts = 5;

// A file opened for one reading, with the version of its contents and its size as it was
// opened (the bytes are checked too: a file renamed over its name meanwhile stays whole); a
// file of no bytes is no picture.
struct Opened_File {
    Opened_File(const std::string& name, std::source_location where)
        : file(name, where), version(file.Contents_Version()), size(file.Size()) {
        if (size <= 0) throw Miravel_Error(Err_Invalid_Picture, where);
    }
    platform::Input_File file;
    const std::string version;
    const std::int64_t size;
};

// A file's bytes, in memory of their own that nothing clears first (every byte is read in).
class File_Contents {
public:
    explicit File_Contents(std::size_t size) : bytes_(new char[size]), size_(size) {}
    char* Data() { return bytes_.get(); }
    std::size_t Size() const { return size_; }
    std::string_view View() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// True when the open file, read once more from its start, holds exactly `contents`. File times
// change only a few times a second, so a rewrite in place during a read can leave them as they
// were: a reading that took in part of the old and part of the new file only shows in its bytes.
// The same open file is read again, not whatever the name leads to now: a file renamed over the
// name meanwhile (a program saving a new version of a picture) leaves the one that was opened
// whole, so its reading stands.
// Only the file's first bytes are compared when `whole` is false.
bool Reads_The_Same(platform::Input_File& file, std::string_view contents, bool whole,
                    std::source_location where) {
    file.Rewind(where);
    constexpr std::size_t Chunk = 256 << 10;
    const std::unique_ptr<char[]> buffer(new char[Chunk]);
    std::size_t done = 0;
    for (;;) {
        const std::size_t want = whole ? Chunk : std::min(Chunk, contents.size() - done);
        if (want == 0) return true;
        const std::int64_t got = file.Read(buffer.get(), std::int64_t(want), where);
        if (got == 0) return done == contents.size();
        if (done + std::size_t(got) > contents.size() ||
            std::memcmp(buffer.get(), contents.data() + done, std::size_t(got)) != 0)
            return false;
        done += std::size_t(got);
    }
}

// How much of a file its reader needs: a PNG ends with its IEND chunk, and whatever follows it
// is never read (found by reading the chunks through once, which a damaged PNG ends early:
// then the whole file); other files are read whole. Leaves the file at its start.
std::int64_t Needed_Length(platform::Input_File& file, std::int64_t size,
                           std::source_location where) {
    char buffer[4096];
    // Reads `count` bytes, into `out` when it is given; false when the file ends first.
    const auto take = [&](std::int64_t count, unsigned char* out) {
        while (count > 0) {
            const std::int64_t got =
                file.Read(out != nullptr ? reinterpret_cast<char*>(out) : buffer,
                          out != nullptr ? count : std::min<std::int64_t>(count, sizeof buffer),
                          where);
            if (got == 0) return false;
            count -= got;
            if (out != nullptr) out += got;
        }
        return true;
    };
    std::int64_t length = size;
    unsigned char signature[8];
    static const unsigned char Png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (take(8, signature) && std::memcmp(signature, Png, 8) == 0) {
        std::int64_t at = 8;
        unsigned char chunk[8];
        while (take(8, chunk)) {
            const std::int64_t data = std::int64_t(chunk[0]) << 24 | chunk[1] << 16 |
                                      chunk[2] << 8 | chunk[3];
            // The chunk's data and its check value.
            if (!take(data + 4, nullptr)) break;
            at += 12 + data;
            if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
                length = at;
                break;
            }
        }
    }
    file.Rewind(where);
    return length;
}

// The file's bytes, as far as its reader needs them (Needed_Length), in one read: Qt's readers
// would fetch them in many small ones. Decoding works on this one copy, and a copy is only kept
// when the file did not change while it was read, so a file rewritten meanwhile gives its
// whole old or whole new contents, or an error.
// The bytes are claimed in `claim` for as long as the caller holds them.
File_Contents Read_Whole_File(const std::string& name, std::optional<loading::Memory_Claim>& claim,
                              std::source_location where) {
    if (name.empty() || name.find('\0') != std::string::npos)
        throw Miravel_Error(Err_File_Not_Found, where);
    for (int attempt = 1;; ++attempt) {
        Opened_File opened(name, where);
        platform::Input_File& file = opened.file;
        const std::int64_t size = opened.size;
        if (std::uint64_t(size) > std::numeric_limits<std::size_t>::max() / 2)
            throw Miravel_Error(Err_Out_Of_Memory, where);
        const std::int64_t length = Needed_Length(file, size, where);
        // The bytes must fit beside their picture, for as long as they are held.
        claim.reset();
        claim.emplace(1, 1, length, where);
        std::optional<File_Contents> read;
        try {
            read.emplace(std::size_t(length));
        } catch (const std::bad_alloc&) {
            throw Miravel_Error(Err_Out_Of_Memory, where);
        }
        File_Contents& contents = *read;
        std::size_t done = 0;
        // Fills the buffer up to `until`; false when the file ended first.
        const auto read_up_to = [&](std::size_t until) {
            while (done < until) {
                const std::int64_t got =
                    file.Read(contents.Data() + done, std::int64_t(until - done), where);
                if (got == 0) return false;  // the file shrank while it was read
                done += std::size_t(got);
            }
            return true;
        };
        // A large file is looked at before the whole of it is read: a film or an archive named
        // .jpg is refused at once (said as for a small file when the other formats' reader is
        // missing: the file may be a picture that reader knows).
        constexpr std::size_t Head = 64 << 10;
        if (contents.Size() > Head && read_up_to(Head) &&
            !Could_Be_Picture(contents.View().substr(0, Head))) {
            if (The_Other_Formats() == nullptr) No_Other_Formats(where);
            throw Miravel_Error(Err_Invalid_Picture, where);
        }
        const bool whole = length == size;
        char more = 0;
        if (read_up_to(contents.Size()) && (!whole || file.Read(&more, 1, where) == 0) &&
            file.Contents_Version() == opened.version &&
            Reads_The_Same(file, contents.View(), whole, where))
            return std::move(contents);
        if (attempt == Read_Attempts) throw Miravel_Error(Err_Device_IO, where);
    }
}

// What tells one reading of a file's bytes from another: the same for the same bytes however
// they came in pieces, and a different value for a file that changed between two readings (each
// step is one-to-one, so a single changed word always shows).
class Content_Hash {
public:
    void Add(std::string_view bytes) {
        length_ += bytes.size();
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t n = bytes.size();
        if (pending_ > 0) {
            const std::size_t take = std::min(n, Block - pending_);
            std::memcpy(buffer_ + pending_, p, take);
            pending_ += take, p += take, n -= take;
            if (pending_ < Block) return;
            Mix(buffer_);
            pending_ = 0;
        }
        for (; n >= Block; p += Block, n -= Block) Mix(p);
        std::memcpy(buffer_, p, n);
        pending_ = n;
    }
    std::uint64_t Value() const {
        std::uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
        unsigned char last[Block] = {};
        std::memcpy(last, buffer_, pending_);
        Step(lanes, last);
        std::uint64_t value = length_;
        for (const std::uint64_t lane : lanes) value = (value ^ lane) * 0x9E3779B97F4A7C15ull;
        return value ^ (value >> 31);
    }

private:
    static constexpr std::size_t Block = 32;
    static void Step(std::uint64_t* lanes, const unsigned char* block) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, block + 8 * k, 8);
            const std::uint64_t mixed = (lanes[k] ^ word) * 0x9E3779B97F4A7C15ull;
            lanes[k] = mixed ^ (mixed >> 29);
        }
    }
    void Mix(const unsigned char* block) { Step(lanes_, block); }

    std::uint64_t lanes_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull,
                               0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    unsigned char buffer_[Block] = {};
    std::size_t pending_ = 0;
    std::uint64_t length_ = 0;
};

// How much of a file is read at a time, into a buffer on the reading thread's stack (whose pages,
// unlike fresh memory, are already there for the next file).
constexpr std::size_t Piece = 64 << 10;

// A picture file as a decoder reads it: its first bytes, already read, then piece after piece
// as far as the decoder asks, every byte counted into the reading's hash.
class File_Input final : public loading::Picture_Input {
public:
    File_Input(platform::Input_File& file, char* buffer, std::string_view first,
               std::source_location where)
        : file_(file), buffer_(buffer), first_(first), where_(where) {}
    std::string_view Next() override {
        std::string_view next = std::exchange(first_, {});
        if (next.empty()) {
            const std::int64_t got = file_.Read(buffer_, Piece, where_);
            next = std::string_view(buffer_, std::size_t(got));
        }
        hash_.Add(next);
        read_ += next.size();
        return next;
    }
    std::uint64_t Read() const { return read_; }
    std::uint64_t Hash() const { return hash_.Value(); }

private:
    platform::Input_File& file_;
    char* buffer_;
    std::string_view first_;
    std::source_location where_;
    Content_Hash hash_;
    std::uint64_t read_ = 0;
};

// The hash of the first `length` bytes the open file holds now, read again from its start (the
// file that was opened, not whatever the name leads to now: see Reads_The_Same), or nothing
// when it no longer has that many.
std::optional<std::uint64_t> Hash_Of_Start(platform::Input_File& file, std::uint64_t length,
                                           char* buffer, std::source_location where) {
    file.Rewind(where);
    Content_Hash hash;
    std::uint64_t done = 0;
    while (done < length) {
        const std::int64_t got = file.Read(
            buffer, std::int64_t(std::min<std::uint64_t>(Piece, length - done)), where);
        if (got == 0) return std::nullopt;
        hash.Add(std::string_view(buffer, std::size_t(got)));
        done += std::uint64_t(got);
    }
    return hash.Value();
}

// The formats our own decoders read from a file as it is read.
enum class Streamed { Jpeg, Bmp, Gif };

std::optional<Streamed> Streamed_Format(std::string_view head) {
    if (loading::Looks_Like_Jpeg(head)) return Streamed::Jpeg;
    if (loading::Looks_Like_Bmp(head)) return Streamed::Bmp;
    if (loading::Looks_Like_Gif(head)) return Streamed::Gif;
    return std::nullopt;
}

// A JPEG, BMP or GIF decoded as it is read, piece by piece, and read only as far as its
// decoder needs (a JPEG to the end of its image, a BMP to the end of the pixels its header
// declares, a GIF to the end of its first frame): no copy of the whole file in fresh memory,
// and whatever follows the picture in the file is never read. The picture only counts when
// the file did not change while it was read (the same version before and after, and the same
// bytes read once more), so a file rewritten meanwhile gives its whole old or whole new
// picture, or an error; an error of the decoding only counts for a file that stood still, too.
// Null when the file is none of these (or a JPEG this path leaves to Qt's reader): the caller
// then reads the whole file.
std::optional<loading::Picture> Load_Streamed_File(const std::string& name,
                                                   loading::Rgb background,
                                                   std::source_location where) {
    char buffer[Piece];
    for (int attempt = 1;; ++attempt) {
        Opened_File opened(name, where);
        platform::Input_File& file = opened.file;
        const std::int64_t size = opened.size;
        // Enough to tell the formats apart: "GIF89a". A JPEG's first piece is its first three
        // bytes, so that its pieces end where they always did (libjpeg tells some damage apart
        // differently near the end of a piece).
        char head[6];
        std::int64_t have = 0;
        const auto read_head = [&](std::int64_t until) {
            while (have < until) {
                const std::int64_t got = file.Read(head + have, until - have, where);
                if (got == 0) break;
                have += got;
            }
        };
        read_head(3);
        if (!loading::Looks_Like_Jpeg(std::string_view(head, std::size_t(have)))) read_head(6);
        const std::string_view first(head, std::size_t(have));
        const std::optional<Streamed> format = Streamed_Format(first);
        if (!format) return std::nullopt;
        File_Input input(file, buffer, first, where);
        loading::Picture picture;
        std::exception_ptr failure;
        try {
            switch (*format) {
                case Streamed::Jpeg: picture = loading::Decode_Jpeg(input, size, where); break;
                case Streamed::Bmp:
                    picture = loading::Decode_Bmp(input, size, background, where);
                    break;
                case Streamed::Gif: picture = loading::Decode_Gif(input, background, where); break;
            }
        } catch (const Miravel_Error&) {
            failure = std::current_exception();
        }
        const bool unchanged = file.Contents_Version() == opened.version &&
                               Hash_Of_Start(file, input.Read(), buffer, where) == input.Hash();
        if (unchanged) {
            if (failure) std::rethrow_exception(failure);
            // A JPEG this path leaves to Qt's reader.
            if (picture.Is_Null()) return std::nullopt;
            return picture;
        }
        if (attempt == Read_Attempts) throw Miravel_Error(Err_Device_IO, where);
    }
}

}  // namespace

namespace loading {

void Use_Other_Formats(Other_Formats formats) {
    const std::lock_guard lock(Other_Formats_Mutex);
    Linked_Or_Loaded = formats;
}

Picture Load_From_Memory(std::string_view data, Rgb background, std::source_location where) {
    if (data.empty()) throw Miravel_Error(Err_Invalid_Picture, where);
    try {
        if (Looks_Like_Jpeg(data)) {
            Picture picture = Decode_Jpeg(data, where);
            if (!picture.Is_Null()) return picture;
        } else if (Looks_Like_Bmp(data)) {
            return Decode_Bmp(data, background, where);
        } else if (Looks_Like_Gif(data)) {
            return Decode_Gif(data, background, where);
        }
        return Read_Other_Format(data, background, where);
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
}

Picture Load_File(const std::string& native_path, Rgb background, std::source_location where) {
    if (native_path.empty() || native_path.find('\0') != std::string::npos)
        throw Miravel_Error(Err_File_Not_Found, where);
    try {
        if (std::optional<Picture> picture = Load_Streamed_File(native_path, background, where))
            return *picture;
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    std::optional<Memory_Claim> claim;
    const File_Contents contents = Read_Whole_File(native_path, claim, where);
    return Load_From_Memory(contents.View(), background, where);
}

Watch_Rows::Watch_Rows(Row_Watcher& watcher) : outer_(Watcher) { Watcher = &watcher; }

Watch_Rows::~Watch_Rows() { Watcher = outer_; }

Row_Watcher* Current_Row_Watcher() { return Watcher; }

}  // namespace loading
}  // namespace miravel
