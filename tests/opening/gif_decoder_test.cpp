// GIF loading: files written here by an encoder of the test's own, each compared with the
// picture its indices, palettes and placement describe, drawn straight from the format's rules.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "common/errors.h"
#include "opening/gif_decoder.h"
#include "opening/picture_image.h"
#include "support/piece_inputs.h"

namespace miravel {
namespace {

// An unusual background, so a pixel that took it cannot be mistaken for a palette colour.
const QRgb Under = qRgb(1, 2, 3);

// Packs codes of varying width into bytes, lowest bit first, so a code that does not fit continues
// in the low bits of the next byte. Putting 4, 1 and 5 at three bits each gives the byte 0x4C and
// leaves one set bit waiting.
class Bit_Writer {
public:
    // The code must be below 1 << width: nothing masks it, and a surplus bit would run into the
    // code put after it. At most seven bits wait between calls, so a 12-bit code always fits the
    // buffer.
    void Put(unsigned code, int width) {
        bits_ |= std::uint64_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(uchar(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Writes the waiting bits as a last byte, its unused high bits zero. It ends the stream: bits_
    // is not cleared, so nothing may be put afterwards.
    std::vector<uchar> Finish() {
        if (count_ > 0) bytes_.push_back(uchar(bits_));
        count_ = 0;
        return bytes_;
    }

private:
    std::vector<uchar> bytes_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

// One frame as a test describes it. Indices are in display order even when interlaced is set;
// Bytes moves the rows into their stored order. Indices must stay below 1 << the code size in use,
// or the encoder would write them as the clear or end code.
struct Frame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    bool interlaced = false;
    std::vector<QRgb> local;  // empty: the global palette
    // -1 means none: it equals no index, and Bytes then writes no control extension for the frame.
    int transparent = -1;
    int min_code_size = 0;            // 0: from the palette's size
    std::vector<uchar> indices;       // top row first; fewer or more than width * height on purpose
    bool clear_when_full = true;      // otherwise the full table is kept and used on
    bool invalid_code_after = false;  // a code the table does not hold, after the indices
    bool end_code = true;
    // From 1 to 255: the length goes into a single byte, and Bytes advances by this amount, so 0
    // would never finish.
    int block = 255;  // sub-block length
};

// The tests fill this by position, as width, height, palette, frames, so the order of the fields
// matters.
struct Gif {
    int width = 1;
    int height = 1;
    std::vector<QRgb> global;
    std::vector<Frame> frames;
};

// The bits a palette's size field needs: 2 << bits entries hold it.
int Table_Bits(std::size_t colours) {
    // Two colours give 0, three give 1, 16 give 3 and 256 give 7. An empty palette gives 0 as
    // well, so callers that must tell it from two colours check for it first.
    int bits = 0;
    while ((std::size_t(2) << bits) < colours) ++bits;
    return bits;
}

// Low byte first: 300 is written as 0x2C, 0x01.
void Put16(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// The format holds only powers of two, so the palette is filled up with black: three colours
// become four entries, 12 bytes. Expected counts the same black entries as part of the palette.
void Put_Palette(QByteArray& out, const std::vector<QRgb>& palette) {
    const std::size_t size = std::size_t(2) << Table_Bits(palette.size());
    for (std::size_t i = 0; i < size; ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
}

// The rows in the order an interlaced frame stores them.
std::vector<int> Stored_Rows(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    // Four passes, together naming each row once: every eighth from 0, every eighth from 4, every
    // fourth from 2, then the odd rows. Three rows are stored as 0, 2, 1, the second pass being
    // empty.
    for (int y = 0; y < height; y += 8) rows.push_back(y);
    for (int y = 4; y < height; y += 8) rows.push_back(y);
    for (int y = 2; y < height; y += 4) rows.push_back(y);
    for (int y = 1; y < height; y += 2) rows.push_back(y);
    return rows;
}

// LZW as a GIF encoder writes it: a code is written with as many bits as the decoder's next
// free code needs (that code runs one behind the encoder's), 12 at most.
std::vector<uchar> Lzw(const std::vector<uchar>& indices, const Frame& frame, int min_code_size) {
    // Codes below clear stand for single indices; clear and end follow them, and the first string
    // entry is end + 1. For a code size of 2 these are 4, 5 and 6.
    const unsigned clear = 1u << min_code_size;
    const unsigned end = clear + 1;
    unsigned next = clear + 2;
    // Maps a known string's code and the index after it to the code of the longer string. Single
    // indices need no entry, since their code is their own value.
    std::map<std::pair<unsigned, uchar>, unsigned> table;
    Bit_Writer out;
    // Reads next afresh at each call, so it must be asked just before each Put. next - 1 is the
    // decoder's free code: with a code size of 2, codes keep three bits until next reaches 9, when
    // next - 1 is 8 and needs four.
    const auto width = [&] {
        return std::clamp(int(std::bit_width(next - 1)), min_code_size + 1, 12);
    };
    out.Put(clear, width());
    // The code of the string matched so far; -1 until the first index arrives, so an empty frame
    // gets no pixel code at all.
    int current = -1;
    for (const uchar index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        const auto found = table.find({unsigned(current), index});
        if (found != table.end()) {
            current = int(found->second);
            continue;
        }
        // The string cannot be extended, so its code goes out before the longer string gets an
        // entry. The other order would take the width from a table the decoder does not have yet.
        out.Put(unsigned(current), width());
        if (next < 4096) {
            // The last entry is 4095, which leaves next at 4096. Beyond that, either the table is
            // cleared or it stays as it is and codes keep 12 bits.
            table[{unsigned(current), index}] = next++;
        } else if (frame.clear_when_full) {
            // The clear code is still written at the old 12 bits; only then may next go back, as
            // the decoder narrows its codes after reading it.
            out.Put(clear, width());
            table.clear();
            next = clear + 2;
        }
        // The index that broke the match has not been written yet, so it begins the next string.
        // This also holds after a clear.
        current = index;
    }
    if (current >= 0) {
        // The loop writes a string only when the next index breaks it, so the last one is still
        // pending here. The entry counted below has no string in the table, but it can widen the
        // code that follows: next going from 8 to 9 gives the end code four bits.
        out.Put(unsigned(current), width());
        // The decoder adds one more entry when it reads that code.
        if (next < 4096) ++next;
    }
    if (frame.invalid_code_after) {
        // The decoder's free code is next - 1, which a valid stream may already name; next + 1
        // lies two past it. The check makes sure that this code fits the current width, as surplus
        // bits would turn it into another code.
        EXPECT_LT(next + 1, 1u << width());
        out.Put(next + 1, width());
    }
    if (frame.end_code) out.Put(end, width());
    return out.Finish();
}

// Writes the whole file: header, global palette, then for each frame an optional control
// extension, descriptor, local palette, code size and pixel data in sub-blocks, and at last the
// trailer. Tests that patch or cut the result rely on this layout.
QByteArray Bytes(const Gif& gif) {
    QByteArray out("GIF89a");
    Put16(out, gif.width);
    Put16(out, gif.height);
    // The top bit says that a palette follows and the low three bits give its size: 16 colours
    // make 0x83.
    out.append(char(gif.global.empty() ? 0 : 0x80 | Table_Bits(gif.global.size())));
    out.append('\0');  // the background index: pixels no frame covers are transparent anyway
    out.append('\0');
    if (!gif.global.empty()) Put_Palette(out, gif.global);
    for (const Frame& frame : gif.frames) {
        if (frame.transparent >= 0) {
            // The explicit length is needed because the literal holds zeros, at which append would
            // otherwise stop. The 0x01 flag makes the index that follows count as transparent; the
            // extension has to precede the descriptor of its frame.
            out.append("\x21\xF9\x04\x01\0\0", 6);
            out.append(char(frame.transparent));
            out.append('\0');
        }
        out.append(',');
        Put16(out, frame.left);
        Put16(out, frame.top);
        Put16(out, frame.width);
        Put16(out, frame.height);
        // 0x80 announces a local palette, with its size in the low bits, and 0x40 an interlaced
        // frame.
        out.append(char((frame.local.empty() ? 0 : 0x80 | Table_Bits(frame.local.size())) |
                        (frame.interlaced ? 0x40 : 0)));
        if (!frame.local.empty()) Put_Palette(out, frame.local);
        // The palette the frame really uses sets the code size, so a 16-colour local palette gives
        // 4 even over a four-colour global one. Two colours would need one bit, but the format's
        // usual minimum is 2.
        const auto& palette = frame.local.empty() ? gif.global : frame.local;
        const int min_code_size = frame.min_code_size > 0
                                      ? frame.min_code_size
                                      : std::max(2, Table_Bits(palette.size()) + 1);
        out.append(char(min_code_size));
        // Stored rows of the declared frame; whatever the indices hold beyond it follows.
        std::vector<uchar> stored;
        const std::size_t whole = std::size_t(frame.width) * std::size_t(frame.height);
        if (frame.indices.size() >= whole) {
            for (const int y : Stored_Rows(frame.height, frame.interlaced))
                stored.insert(stored.end(), frame.indices.begin() + std::ptrdiff_t(y) * frame.width,
                              frame.indices.begin() + std::ptrdiff_t(y + 1) * frame.width);
            // Indices past the declared frame keep their order and follow its last stored row;
            // only whole rows of the frame are rearranged.
            stored.insert(stored.end(), frame.indices.begin() + std::ptrdiff_t(whole),
                          frame.indices.end());
        } else {
            // With rows missing, the interlaced order would ask for indices that are not there.
            // Short data is therefore written as it stands, which is correct only for top-down
            // rows.
            EXPECT_FALSE(frame.interlaced) << "a short interlaced frame is not written here";
            stored = frame.indices;
        }
        const std::vector<uchar> data = Lzw(stored, frame, min_code_size);
        // Each piece is preceded by its length, and codes may straddle two pieces. The data is
        // never empty, since Lzw writes at least the clear code, so the empty sub-block after the
        // loop is the only one and ends the frame.
        for (std::size_t at = 0; at < data.size(); at += std::size_t(frame.block)) {
            const std::size_t length = std::min(data.size() - at, std::size_t(frame.block));
            out.append(char(length));
            out.append(reinterpret_cast<const char*>(data.data() + at), qsizetype(length));
        }
        out.append('\0');
    }
    out.append(';');
    return out;
}

// The picture the format's rules give: the screen transparent, then the first frame's pixels
// that lie on it, transparent where the index is the transparent one or past the palette.
QImage Expected(const Gif& gif) {
    // Works from the description alone, never from the encoded bytes, so a fault in the LZW writer
    // cannot hide in both pictures. There must be at least one frame.
    QImage picture(gif.width, gif.height, QImage::Format_RGB32);
    picture.fill(Under);
    const Frame& frame = gif.frames.front();
    const auto& palette = frame.local.empty() ? gif.global : frame.local;
    // The size as stored, with the black filling: for three colours index 3 is black, while index
    // 4 is past the palette and shows the background.
    const std::size_t palette_size =
        palette.empty() ? 0 : std::size_t(2) << Table_Bits(palette.size());
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(frame.width) + std::size_t(x);
            const int sx = frame.left + x;
            const int sy = frame.top + y;
            // Pixels off the screen and pixels without an index are skipped, so the background
            // filled in above stays.
            if (sx >= gif.width || sy >= gif.height || at >= frame.indices.size()) continue;
            const uchar index = frame.indices[at];
            QRgb colour = Under;
            if (index != frame.transparent && index < palette_size)
                colour = index < palette.size() ? palette[index] : qRgb(0, 0, 0);
            picture.setPixel(sx, sy, colour);
        }
    return picture;
}

std::vector<QRgb> Colours(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<QRgb> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back(qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
    return colours;
}

// Neighbouring indices have nothing in common, so strings stay short and the code table fills
// quickly. colours may be at most 256, as an index is a byte.
std::vector<uchar> Noise(int count, int colours, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uchar> indices(std::size_t(count), 0);
    for (uchar& index : indices) index = uchar(random() % unsigned(colours));
    return indices;
}

// Few colours in long runs: strings far longer than eight pixels.
std::vector<uchar> Runs(int count, int colours, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uchar> indices;
    while (int(indices.size()) < count) {
        // Runs last from 1 to 700 pixels and may go past count; the resize below cuts the surplus.
        const std::size_t run = 1 + random() % 700;
        indices.insert(indices.end(), run, uchar(random() % unsigned(colours)));
    }
    indices.resize(std::size_t(count));
    return indices;
}

Frame Whole(int width, int height, std::vector<uchar> indices) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.indices = std::move(indices);
    return frame;
}

// Returns 0 when the call throws nothing, so 0 means success. Other exceptions pass through and
// fail the test.
int Error_Of_Call(const std::function<void()>& call) {
    try {
        call();
    } catch (const Miravel_Error& error) {
        return error.number();
    }
    return 0;
}

int Error_Of(const QByteArray& bytes) {
    return Error_Of_Call([&] { Load_Picture_From_Memory(bytes, QColor(Under)); });
}

void Expect_Same(const QImage& actual, const QImage& expected) {
    // Format and size come first, so that the pixel loop reads only coordinates both pictures
    // have. A failed ASSERT leaves this function but not the calling test.
    ASSERT_EQ(actual.format(), QImage::Format_RGB32);
    ASSERT_EQ(actual.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << "at " << x << "," << y;
}

// Holds a function rather than a finished Gif, so a picture is built only when its test runs. The
// name becomes part of the test's name and may hold only letters, digits and underscores.
struct Picture_Case {
    const char* name;
    std::function<Gif()> make;
};

class Gif_Picture : public testing::TestWithParam<Picture_Case> {};

TEST_P(Gif_Picture, HasThePixelsItsFrameDescribes) {
    const Gif gif = GetParam().make();
    const QByteArray bytes = Bytes(gif);
    Expect_Same(Load_Picture_From_Memory(bytes, QColor(Under)), Expected(gif));
    // The same however the file's reads cut it, down to single bytes.
    for (const std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(256),
                                    std::size_t(65537)}) {
        // Adds the piece size to a failure, which would otherwise name only the pixel.
        SCOPED_TRACE(piece);
        test::Chopped_Input input(bytes, piece);
        Expect_Same(loading::As_Image(loading::Decode_Gif(input, Under,
                                                          std::source_location::current())),
                    Expected(gif));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gif_Decoder_Test, Gif_Picture,
    testing::Values(
        // Enough noise to fill the table many times over, read across short sub-blocks.
        Picture_Case{"NoiseThroughManyTableClears",
                     [] {
                         Gif gif{300, 200, Colours(256, 1), {}};
                         gif.frames.push_back(Whole(300, 200, Noise(300 * 200, 256, 2)));
                         // Sub-blocks of seven bytes against codes of 9 to 12 bits: many codes
                         // begin in one block and end in the next.
                         gif.frames[0].block = 7;
                         return gif;
                     }},
        Picture_Case{"FullTableKeptInUse",
                     [] {
                         Gif gif{256, 256, Colours(16, 3), {}};
                         gif.frames.push_back(Whole(256, 256, Noise(256 * 256, 16, 4)));
                         // 65536 pixels of noise need far more codes than the table has room for,
                         // so most are read with it full and 12 bits wide.
                         gif.frames[0].clear_when_full = false;
                         return gif;
                     }},
        Picture_Case{"LongRunsOfFewColours",
                     [] {
                         Gif gif{640, 90, Colours(4, 5), {}};
                         gif.frames.push_back(Whole(640, 90, Runs(640 * 90, 4, 6)));
                         gif.frames[0].clear_when_full = false;
                         return gif;
                     }},
        Picture_Case{"LongRunsMostlyOutsideTheScreen",
                     [] {
                         Gif gif{50, 20, Colours(4, 43), {}};
                         Frame frame = Whole(640, 90, Runs(640 * 90, 4, 44));
                         // Only 43 columns and 17 rows of the frame lie on the screen. Row 15, the
                         // last shown row to be stored, comes 53rd of the 90, after the first
                         // three passes with their 45 rows.
                         frame.left = 7, frame.top = 3, frame.interlaced = true;
                         frame.clear_when_full = false;
                         gif.frames.push_back(frame);
                         return gif;
                     }},
        Picture_Case{"TwoColoursWithOneBitCodes",
                     [] {
                         Gif gif{9, 7, {qRgb(10, 20, 30), qRgb(200, 100, 0)}, {}};
                         gif.frames.push_back(Whole(9, 7, Noise(63, 2, 7)));
                         // Without this Bytes would choose 2. Here clear is 2, end is 3 and the
                         // first codes have just two bits.
                         gif.frames[0].min_code_size = 1;
                         return gif;
                     }},
        // Heights where some of the four passes hold no row at all.
        Picture_Case{"InterlacedOneRow",
                     [] {
                         Gif gif{5, 1, Colours(8, 8), {}};
                         gif.frames.push_back(Whole(5, 1, Noise(5, 8, 9)));
                         gif.frames[0].interlaced = true;
                         return gif;
                     }},
        Picture_Case{"InterlacedThreeRows",
                     [] {
                         Gif gif{4, 3, Colours(8, 10), {}};
                         gif.frames.push_back(Whole(4, 3, Noise(12, 8, 11)));
                         gif.frames[0].interlaced = true;
                         return gif;
                     }},
        Picture_Case{"InterlacedThirtySevenRows",
                     [] {
                         Gif gif{23, 37, Colours(64, 12), {}};
                         gif.frames.push_back(Whole(23, 37, Noise(23 * 37, 64, 13)));
                         // The passes hold 5, 5, 9 and 18 rows.
                         gif.frames[0].interlaced = true;
                         return gif;
                     }},
        Picture_Case{"LocalPaletteOverGlobal",
                     [] {
                         Gif gif{6, 4, Colours(4, 14), {}};
                         gif.frames.push_back(Whole(6, 4, Noise(24, 16, 15)));
                         // Indices go up to 15, so a decoder using the four global colours would
                         // find most of them past the palette.
                         gif.frames[0].local = Colours(16, 16);
                         return gif;
                     }},
        Picture_Case{"LocalPaletteWithoutGlobal",
                     [] {
                         Gif gif{6, 4, {}, {}};
                         gif.frames.push_back(Whole(6, 4, Noise(24, 32, 17)));
                         gif.frames[0].local = Colours(32, 18);
                         return gif;
                     }},
        Picture_Case{"TransparentIndexShowsTheBackground",
                     [] {
                         Gif gif{8, 8, Colours(4, 19), {}};
                         gif.frames.push_back(Whole(8, 8, Noise(64, 4, 20)));
                         gif.frames[0].transparent = 2;
                         return gif;
                     }},
        Picture_Case{"IndexPastThePaletteShowsTheBackground",
                     [] {
                         Gif gif{4, 2, Colours(2, 21), {}};
                         gif.frames.push_back(Whole(4, 2, {0, 1, 5, 200, 1, 0, 255, 3}));
                         // The indices reach 255, so they need a code size of 8, although two
                         // colours alone would give 2.
                         gif.frames[0].min_code_size = 8;
                         return gif;
                     }},
        // No transparent index: the uncovered screen is transparent all the same.
        Picture_Case{"FrameInsideALargerScreen",
                     [] {
                         Gif gif{12, 9, Colours(8, 22), {}};
                         Frame frame = Whole(5, 3, Noise(15, 8, 23));
                         frame.left = 4, frame.top = 5;
                         gif.frames.push_back(frame);
                         return gif;
                     }},
        Picture_Case{"InterlacedFrameInsideWithTransparency",
                     [] {
                         Gif gif{20, 30, {}, {}};
                         Frame frame = Whole(9, 17, Noise(9 * 17, 8, 24));
                         frame.left = 3, frame.top = 6, frame.interlaced = true;
                         frame.local = Colours(8, 25), frame.transparent = 7;
                         gif.frames.push_back(frame);
                         return gif;
                     }},
        Picture_Case{"FramePartlyOutsideTheScreen",
                     [] {
                         Gif gif{10, 6, Colours(8, 26), {}};
                         Frame frame = Whole(7, 9, Noise(63, 8, 27));
                         // Four columns and four rows are shown. Row 3 is stored seventh of nine,
                         // after rows that lie below the screen.
                         frame.left = 6, frame.top = 2, frame.interlaced = true;
                         gif.frames.push_back(frame);
                         return gif;
                     }},
        Picture_Case{"FrameWhollyOutsideTheScreen",
                     [] {
                         Gif gif{4, 4, Colours(2, 28), {}};
                         Frame frame = Whole(3, 3, Noise(9, 2, 29));
                         // The frame starts just past the last column, so the whole picture is
                         // background and still loads without an error.
                         frame.left = 4;
                         gif.frames.push_back(frame);
                         return gif;
                     }},
        Picture_Case{"LaterFramesAreNotShown",
                     [] {
                         Gif gif{6, 6, Colours(4, 30), {}};
                         Frame first = Whole(2, 2, Noise(4, 4, 31));
                         first.left = 1, first.top = 1;
                         gif.frames.push_back(first);
                         // This frame would cover the whole screen, so drawing it would change
                         // pixels outside the first one's 2 by 2 square.
                         gif.frames.push_back(Whole(6, 6, Noise(36, 4, 32)));
                         return gif;
                     }},
        // Nothing shown is lost: the data ends after the rows on the screen, or the stream
        // goes wrong, or lacks its end code and closing blocks, only after the last pixel.
        Picture_Case{"DataEndsAfterTheShownRows",
                     [] {
                         Gif gif{4, 3, Colours(4, 33), {}};
                         // The frame declares 24 pixels but has indices for 12, exactly the three
                         // rows on the screen.
                         gif.frames.push_back(Whole(4, 6, Noise(12, 4, 34)));
                         return gif;
                     }},
        Picture_Case{"InvalidCodeAfterTheLastPixel",
                     [] {
                         Gif gif{3, 2, Colours(4, 35), {}};
                         gif.frames.push_back(Whole(3, 2, Noise(6, 4, 36)));
                         gif.frames[0].invalid_code_after = true;
                         return gif;
                     }},
        Picture_Case{"MorePixelsThanTheFrameHolds",
                     [] {
                         Gif gif{3, 2, Colours(4, 37), {}};
                         // The frame holds six pixels; the other 34 indices are valid codes that
                         // must not be drawn.
                         gif.frames.push_back(Whole(3, 2, Noise(40, 4, 38)));
                         return gif;
                     }}),
    [](const testing::TestParamInfo<Picture_Case>& info) { return std::string(info.param.name); });

// A GIF followed by gigabytes of zeros is read to the end of its first frame and no further:
// its second frame is cut short, so that reading into it would read the zeros too.
TEST(Gif_Decoder_Test, NothingAfterTheFirstFrameIsRead) {
    Gif gif{40, 30, Colours(16, 43), {}};
    gif.frames.push_back(Whole(40, 30, Noise(40 * 30, 16, 44)));
    gif.frames.push_back(Whole(40, 30, Noise(40 * 30, 16, 45)));
    gif.frames[0].end_code = false;
    // The ten bytes cut off are the trailer, the empty sub-block that closes the second frame, and
    // eight bytes before them.
    test::Padded_Input padded(Bytes(gif).chopped(10), 0);
    QImage image;
    // Asserted first, since image stays empty if decoding throws.
    ASSERT_EQ(Error_Of_Call([&] {
                  image = loading::As_Image(
                      loading::Decode_Gif(padded, Under, std::source_location::current()));
              }),
              0);
    EXPECT_EQ(padded.Padding_Taken(), 0u);
    Expect_Same(image, Expected(gif));
}

TEST(Gif_Decoder_Test, EndsMissingAfterTheLastPixelLoseNothing) {
    Gif gif{31, 17, Colours(32, 39), {}};
    gif.frames.push_back(Whole(31, 17, Noise(31 * 17, 32, 40)));
    gif.frames[0].end_code = false;
    QByteArray bytes = Bytes(gif);
    bytes.chop(2);  // the closing empty sub-block and the trailer
    Expect_Same(Load_Picture_From_Memory(bytes, QColor(Under)), Expected(gif));
}

struct Refusal_Case {
    const char* name;
    std::function<QByteArray()> make;
    int error;
};

class Gif_Refusal : public testing::TestWithParam<Refusal_Case> {};

// A file that loads gives 0 and so fails the test, as each case expects an error number.
TEST_P(Gif_Refusal, IsRefused) { EXPECT_EQ(Error_Of(GetParam().make()), GetParam().error); }

// The change is made before encoding, so the file stays well formed around it. With 16 colours and
// no transparent index, the header takes 13 bytes, the palette 48 and the descriptor 10; the
// offsets below count on that.
QByteArray Noise_Gif(int width, int height, const std::function<void(Frame&)>& change = {}) {
    Gif gif{width, height, Colours(16, 41), {}};
    gif.frames.push_back(Whole(width, height, Noise(width * height, 16, 42)));
    if (change) change(gif.frames[0]);
    return Bytes(gif);
}

// left(30) keeps 17 of the 48 palette bytes, and 13 + 48 + 5 keeps five of the ten descriptor
// bytes. The last case passes its length of 14 because its literal contains zeros.
INSTANTIATE_TEST_SUITE_P(
    Gif_Decoder_Test, Gif_Refusal,
    testing::Values(
        Refusal_Case{"CutInsideThePixelData", [] { return Noise_Gif(64, 64).chopped(40); }, 481},
        Refusal_Case{
            "CutInsideTheLastRow",
            [] { return Noise_Gif(64, 64, [](Frame& f) { f.indices.resize(64 * 64 - 3); }); }, 481},
        Refusal_Case{"StreamWithoutAPixel",
                     [] { return Noise_Gif(2, 2, [](Frame& f) { f.indices.clear(); }); }, 481},
        Refusal_Case{"InvalidCodeBeforeTheLastPixel",
                     [] {
                         return Noise_Gif(8, 8, [](Frame& f) {
                             // 20 of the 64 pixels decode before the bad code, so the error falls
                             // in the third row, unlike the accepted case where it follows the
                             // last pixel.
                             f.indices.resize(20);
                             f.invalid_code_after = true;
                         });
                     },
                     481},
        Refusal_Case{"CutInsideThePalette", [] { return Noise_Gif(4, 4).left(30); }, 481},
        Refusal_Case{"CutInsideTheFrameDescriptor",
                     [] { return Noise_Gif(4, 4).left(13 + 48 + 5); }, 481},
        // Codes start one bit wider than the code size byte says, and pixels are bytes.
        Refusal_Case{"CodeSizeZero",
                     [] {
                         QByteArray bytes = Noise_Gif(2, 2);
                         // The code size byte, straight after the descriptor.
                         bytes[13 + 48 + 10] = 0;
                         return bytes;
                     },
                     481},
        Refusal_Case{"CodeSizeNine",
                     [] {
                         QByteArray bytes = Noise_Gif(2, 2);
                         bytes[13 + 48 + 10] = 9;
                         return bytes;
                     },
                     481},
        Refusal_Case{"ScreenWithoutPixels",
                     [] {
                         QByteArray bytes = Noise_Gif(4, 4);
                         // The two bytes of the screen's width, right after the six-byte
                         // signature; the height stays 4.
                         bytes[6] = 0, bytes[7] = 0;
                         return bytes;
                     },
                     481},
        Refusal_Case{"TrailerBeforeAnyFrame",
                     [] { return QByteArray("GIF89a\x02\0\x02\0\0\0\0;", 14); }, 481}),
    [](const testing::TestParamInfo<Refusal_Case>& info) { return std::string(info.param.name); });

// A few dozen bytes that declare a screen of a gigabyte: the memory check counts the whole
// screen before anything is allocated.
QByteArray Huge_Screen(int width, int height) {
    Gif gif{width, height, {qRgb(200, 10, 10), qRgb(0, 0, 0)}, {}};
    gif.frames.push_back(Whole(1, 1, {0}));
    return Bytes(gif);
}

TEST(Gif_Decoder_Test, HugeScreenIsCheckedBeforeItIsAllocated) {
    // 16383 squared at four bytes a pixel is 1,073,610,756 bytes, just under a gibibyte and far
    // over the 64 MiB set below.
    const QByteArray bytes = Huge_Screen(16383, 16383);
    EXPECT_LE(bytes.size(), 40);
    loading::Limit_Picture_Memory(std::int64_t(64) << 20);
    // EXPECT and not ASSERT, so that the limit is set back even when this fails; it would
    // otherwise still hold for tests that run later in the process.
    EXPECT_EQ(Error_Of(bytes), Err_Out_Of_Memory);
    loading::Limit_Picture_Memory(0);
}

TEST(Gif_Decoder_Test, LargestScreenLoadsWhenMemoryAllows) {
    QImage picture;
    try {
        // 16384 squared at four bytes a pixel is exactly one gibibyte. Only a lack of memory skips
        // the test; another error number means the screen size itself was refused, and fails it.
        picture = Load_Picture_From_Memory(Huge_Screen(16384, 16384), QColor(Under));
    } catch (const Miravel_Error& error) {
        if (error.number() == Err_Out_Of_Memory) GTEST_SKIP() << "not enough memory here";
        FAIL() << "refused with " << error.number();
    }
    ASSERT_EQ(picture.size(), QSize(16384, 16384));
    EXPECT_EQ(picture.pixel(0, 0), qRgb(200, 10, 10));
    // The single frame pixel covers only the corner, so its neighbour and the opposite corner must
    // show the background.
    EXPECT_EQ(picture.pixel(1, 0), Under);
    EXPECT_EQ(picture.pixel(16383, 16383), Under);
}

}  // namespace
}  // namespace miravel
