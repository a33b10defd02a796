#pragma once
// Picture loading: a BMP, JPEG or GIF file (anything else Qt reads, too) into 32-bit RGB.
// Shared by the window and miravel-measure, so both measure the same pixels. Thread-safe, and
// needs nothing of Qt: JPEG, BMP and GIF are read by our own decoders; other formats by Qt's
// image readers in a module of their own (other_formats.h), loaded only when such a file comes.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "opening/picture.h"
#include "opening/picture_input.h"
#include "opening/picture_memory.h"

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

/// The same for bytes that come piece by piece and cannot be read again (a pipe): a JPEG, BMP
/// or GIF is decoded as its bytes come and read only as far as its picture needs (a JPEG this
/// way is not refused for being too short before it is decoded: the decoding finds it cut
/// short); other formats are read to their end first. Throws as Load_From_Memory does, and
/// what the input throws.
Picture Load_Input(Picture_Input& input, Rgb background = Background,
                   std::source_location where = std::source_location::current());

/// The same for standard input (a picture given as "-").
Picture Load_Standard_Input(Rgb background = Background,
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

}  // namespace miravel::loading
