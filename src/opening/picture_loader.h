#pragma once
// Picture loading: a BMP, JPEG or GIF file (anything else Qt reads, too) into 32-bit RGB.
// Shared by the window and miravel-measure, so both measure the same pixels. Thread-safe, and
// needs nothing of Qt: JPEG, BMP and GIF are read by our own decoders; other formats by Qt's
// image readers in a module of their own (other_formats.h), loaded only when such a file comes.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "opening/picture.h"

namespace miravel::loading {

/// Loads the file, named in the file system's own bytes (so that a name that is not valid text
/// still opens): any transparency drawn over `background`, undefined pixels set to it, the
/// first frame of an animation, no EXIF rotation.
/// Throws Miravel_Error: 53 missing file, 75 not a regular file, 70 permission denied, 57 read
/// failure, 481 not a picture or damaged, 7 when its pixels would not fit in the available
/// memory. The error names the caller's line.
Picture Load_File(const std::string& native_path, Rgb background = Background,
                  std::source_location where = std::source_location::current());

/// The same for a file's contents already in memory: the contents alone decide the format.
/// Throws 481 or 7 as Load_File does.
Picture Load_From_Memory(std::string_view data, Rgb background = Background,
                         std::source_location where = std::source_location::current());

/// The same for contents held in a byte array of Qt's (the window's code).
template <class Bytes>
    requires requires(const Bytes& bytes) {
        bytes.constData();
        bytes.size();
    }
Picture Load_From_Memory(const Bytes& data, Rgb background = Background,
                         std::source_location where = std::source_location::current()) {
    return Load_From_Memory(std::string_view(data.constData(), std::size_t(data.size())),
                            background, where);
}

/// The largest picture the analysis measures, in pixels.
inline constexpr std::int64_t Max_Picture_Pixels = 536'870'911;

/// Caps the memory all loads may take at once (the fuzzers run under a memory limit); call it
/// before any load. 0 means: only what the machine has available.
void Limit_Picture_Memory(std::int64_t bytes);

/// The cap Limit_Picture_Memory set, 0 for none.
std::int64_t Picture_Memory_Limit();

/// Lets loads on this thread wait, where memory is short, for memory that loads and pictures of
/// other threads will give back, instead of failing at once (miravel-measure's workers, which
/// each hold one picture at a time). A load fails with 7 all the same when no other thread
/// holds memory it could give back. Off by default: a thread that holds a picture while another
/// loads for it must not wait on itself.
void Wait_For_Memory_Of_Others(bool wait);

/// On this thread, the memory of the last picture it made is kept when that picture goes, for
/// its next picture (a worker measuring one picture after another then faults in and zeroes
/// no fresh pages). Every maker of pictures writes each pixel. Off by default; turning it off
/// gives the kept memory back, which a thread that turned it on must do before it ends (the
/// memory is not given back by itself at the thread's end).
void Keep_Picture_Memory(bool keep);

/// Told, on the loading thread, about a picture while a decoder writes it from the top row down
/// (JPEG); the pictures of the other decoders are only seen when done. Must not throw.
class Row_Watcher {
public:
    virtual ~Row_Watcher() = default;
    /// The picture's memory is there, none of its rows written yet. A copy of `picture` kept
    /// keeps its memory, also when the decoding then fails.
    virtual void Started(const Picture& picture) noexcept = 0;
    /// Rows 0 .. rows−1 are written and stay as they are.
    virtual void Rows_Written(int rows) noexcept = 0;
};

/// While it lives, the loads of this thread tell `watcher` about the pictures they decode row
/// by row.
class Watch_Rows {
public:
    explicit Watch_Rows(Row_Watcher& watcher);
    ~Watch_Rows();
    Watch_Rows(const Watch_Rows&) = delete;
    Watch_Rows& operator=(const Watch_Rows&) = delete;

private:
    Row_Watcher* outer_;
};

/// The watcher of this thread's loads, or nullptr.
Row_Watcher* Current_Row_Watcher();

/// Memory claimed for one picture while it is decoded, so that loads running at once on several
/// threads do not each count the same free memory. A picture New_Picture makes under the claim
/// takes its share of it along, and gives that back when the picture's last copy is gone.
class Memory_Claim {
public:
    /// Throws 7 when a width x height picture of 4 bytes a pixel plus `extra_bytes` does not fit
    /// in the memory available now beside every picture and decoding under way, or when it has
    /// more pixels than the analysis measures.
    Memory_Claim(std::int64_t width, std::int64_t height, std::int64_t extra_bytes,
                 std::source_location where);
    ~Memory_Claim();
    Memory_Claim(const Memory_Claim&) = delete;
    Memory_Claim& operator=(const Memory_Claim&) = delete;

private:
    friend Picture New_Picture(int width, int height, std::source_location where);
    std::int64_t bytes_;
    std::thread::id owner_;
    Memory_Claim* outer_;
};

}  // namespace miravel::loading
