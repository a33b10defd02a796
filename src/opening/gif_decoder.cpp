#include "opening/gif_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/errors.h"
#include "opening/picture_input.h"
#include "opening/picture_loader.h"

namespace miravel::loading {

using uchar = unsigned char;
namespace {

constexpr int Max_Code_Bits = 12;
constexpr unsigned Table_Size = 1u << Max_Code_Bits;
// The longest string one code can stand for: every table entry adds one byte.
constexpr std::ptrdiff_t Longest_String = Table_Size;
// Zero bytes after the data, so the bit reader can always load eight bytes at once.
constexpr std::ptrdiff_t Data_Padding = 16;
// How much of the frame's data is read at a time.
constexpr std::ptrdiff_t Data_Stretch = 64 << 10;

[[noreturn]] void Refuse(std::source_location where) {
    throw Miravel_Error(Err_Invalid_Picture, where);
}

struct Frame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    int min_code_size = 0;
    std::array<uchar, 3 * 256> palette{};  // 3 bytes a colour
    int colours = 0;
    int transparent = -1;
};

std::uint32_t U16(const uchar* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

// Skips a chain of sub-blocks; false when the file ends inside it.
bool Skip_Sub_Blocks(Input_Window& in) {
    for (;;) {
        if (in.Need(1) < 1) return false;
        const uchar length = in.Data()[0];
        in.Skip(1);
        if (length == 0) return true;
        if (in.Skip(length) < length) return false;
    }
}

// The screen's size and the first frame: everything before its pixel data, which `in` is then
// at (the first sub-block's length byte).
Frame Read_First_Frame(Input_Window& in, int* screen_width, int* screen_height,
                       std::source_location where) {
    if (in.Need(13) < 13) Refuse(where);
    const uchar* header = in.Data();
    *screen_width = int(U16(header + 6));
    *screen_height = int(U16(header + 8));
    const uchar screen_flags = header[10];
    in.Skip(13);
    if (*screen_width == 0 || *screen_height == 0) Refuse(where);
    Frame frame;
    if (screen_flags & 0x80) {
        frame.colours = 2 << (screen_flags & 7);
        const std::size_t bytes = std::size_t(3 * frame.colours);
        if (in.Need(bytes) < bytes) Refuse(where);
        std::memcpy(frame.palette.data(), in.Data(), bytes);
        in.Skip(bytes);
    }
    while (in.Need(1) == 1) {
        const uchar introducer = in.Data()[0];
        in.Skip(1);
        if (introducer == 0x21) {
            if (in.Need(1) < 1) Refuse(where);
            const uchar label = in.Data()[0];
            in.Skip(1);
            // The graphic control extension: its fourth byte is the transparent index.
            if (label == 0xF9 && in.Need(5) == 5 && in.Data()[0] >= 4)
                frame.transparent = (in.Data()[1] & 1) ? in.Data()[4] : -1;
            if (!Skip_Sub_Blocks(in)) Refuse(where);
        } else if (introducer == 0x2C) {
            if (in.Need(10) < 10) Refuse(where);
            const uchar* descriptor = in.Data();
            frame.left = int(U16(descriptor));
            frame.top = int(U16(descriptor + 2));
            frame.width = int(U16(descriptor + 4));
            frame.height = int(U16(descriptor + 6));
            const uchar flags = descriptor[8];
            frame.interlaced = (flags & 0x40) != 0;
            in.Skip(9);
            if (flags & 0x80) {
                frame.colours = 2 << (flags & 7);
                const std::size_t bytes = std::size_t(3 * frame.colours);
                // The code size follows the palette.
                if (in.Need(bytes + 1) < bytes + 1) Refuse(where);
                std::memcpy(frame.palette.data(), in.Data(), bytes);
                in.Skip(bytes);
            }
            frame.min_code_size = in.Data()[0];
            in.Skip(1);
            // Pixels are bytes: codes start one bit wider than this and never pass 12 bits.
            if (frame.min_code_size < 1 || frame.min_code_size > 8) Refuse(where);
            return frame;
        } else {
            break;  // the trailer, or garbage, before any frame
        }
    }
    Refuse(where);
}

// The frame's pixel data, its sub-blocks joined, handed out a stretch at a time; a chain cut
// short keeps what it has. Reads no further than the chain's end.
class Frame_Data {
public:
    explicit Frame_Data(Input_Window& in) : in_(in) {}
    // Up to `room` further bytes into `out`; how many (0 at the chain's end).
    std::size_t Read(uchar* out, std::size_t room) {
        std::size_t done = 0;
        while (done < room && !ended_) {
            if (left_in_block_ == 0) {
                if (in_.Need(1) < 1 || in_.Data()[0] == 0) {
                    ended_ = true;
                    break;
                }
                left_in_block_ = in_.Data()[0];
                in_.Skip(1);
            }
            const std::size_t want = std::min(room - done, left_in_block_);
            const std::size_t have = in_.Need(want);
            if (have > 0) std::memcpy(out + done, in_.Data(), have);
            in_.Skip(have);
            done += have;
            left_in_block_ -= have;
            if (have < want) ended_ = true;
        }
        return done;
    }

private:
    Input_Window& in_;
    std::size_t left_in_block_ = 0;
    bool ended_ = false;
};

// Hands out the frame's rows in the order they are stored (interlaced or not) and draws the
// part of each that lies on the screen.
class Row_Painter {
public:
    Row_Painter(const Frame& frame, int screen_width, int screen_height, const Rgb* colours)
        : frame_(frame),
          colours_(colours),
          shown_width_(std::max(0, std::min(frame.width, screen_width - frame.left))),
          shown_height_(std::max(0, std::min(frame.height, screen_height - frame.top))) {}

    int shown_width() const { return shown_width_; }
    bool nothing_shown() const { return shown_width_ == 0 || shown_height_ == 0; }
    void Draw_Into(Picture* picture) {
        bits_ = picture->Bits();
        stride_ = picture->Bytes_Per_Line();
    }
    // True when the row now due lies on the screen.
    bool row_shown() const { return row_ < shown_height_; }
    // True once every row that lies on the screen is drawn.
    bool done() const { return rows_drawn_ == shown_height_; }
    // True when the row now due is the last one still missing and `pixels` cover its shown part.
    bool last_row_has(std::ptrdiff_t pixels) const {
        return rows_drawn_ + 1 == shown_height_ && row_ < shown_height_ && pixels >= shown_width_;
    }

    void Put(const uchar* indices) {
        if (row_ < shown_height_) {
            Rgb* out =
                reinterpret_cast<Rgb*>(bits_ + (frame_.top + row_) * stride_) + frame_.left;
            const Rgb* const colours = colours_;
            const int count = shown_width_;
            for (int x = 0; x < count; ++x) out[x] = colours[indices[x]];
            ++rows_drawn_;
        }
        Advance();
    }

private:
    void Advance() {
        if (!frame_.interlaced) {
            ++row_;
            return;
        }
        // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th
        // from 2, every 2nd from 1.
        static constexpr int Start[4] = {0, 4, 2, 1};
        static constexpr int Step[4] = {8, 8, 4, 2};
        row_ += Step[pass_];
        while (row_ >= frame_.height && pass_ < 3) {
            ++pass_;
            row_ = Start[pass_];
        }
    }

    const Frame& frame_;
    const Rgb* colours_;
    uchar* bits_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    const int shown_width_;
    const int shown_height_;
    int row_ = 0;
    int pass_ = 0;
    int rows_drawn_ = 0;
};

// LZW decoding into rows of palette indices. Each string's first eight bytes are kept whole
// in its table entry, so a short string (most of them in a photo) is one store; a longer one
// walks its prefixes back only for the bytes after those.
class Lzw_Decoder {
public:
    Lzw_Decoder(Frame_Data& source, int min_code_size)
        : source_(source),
          clear_(1u << min_code_size),
          first_width_(unsigned(min_code_size) + 1),
          width_(first_width_),
          next_(clear_ + 2) {
        for (unsigned c = 0; c < clear_; ++c) {
            head_[c] = c;
            suffix_[c] = uchar(c);
            length_[c] = 1;
        }
    }

    // Decodes codes into `out` until it holds at least `target` bytes, writing at most a
    // string and eight bytes past that; false when the data ends or goes wrong first. A long
    // string that lies wholly in [unseen_from, target) is not spelled out beyond its first
    // eight bytes: nobody looks there, and so the work stays in proportion to the data and
    // the shown pixels. No call inside, so that its state stays in registers.
    [[gnu::noinline]] bool Decode_Until(uchar* out, std::ptrdiff_t* filled_at, std::ptrdiff_t target,
                                        std::ptrdiff_t unseen_from) {
        starved_ = false;
        const unsigned clear = clear_;
        unsigned width = width_;
        unsigned mask = (1u << width) - 1;
        unsigned next = next_;
        unsigned previous = previous_;
        std::uint64_t previous_head = previous_head_;
        // 0 right after a clear code: no previous string.
        unsigned previous_length = previous_length_;
        // Each code is read at its bit position, so no code waits for the one before it to be
        // taken out of a bit buffer: only the position runs on from code to code.
        const uchar* const data = data_;
        const std::int64_t data_bits = data_bits_;
        std::int64_t position = position_;
        uchar* at = out + *filled_at;
        uchar* const stop = out + target;
        uchar* const unseen = out + unseen_from;
        bool going = true;

        while (at < stop) {
            if (position + width > data_bits) {
                starved_ = true;
                going = false;
                break;
            }
            // Eight bytes hold the at most 12 bits after at most 7 (the data has room after it).
            std::uint64_t word;
            std::memcpy(&word, data + (position >> 3), 8);
            const unsigned code = unsigned(word >> (position & 7)) & mask;
            position += width;

            if (code - clear < 2) {
                if (code != clear) {
                    going = false;  // the end code
                    break;
                }
                width = first_width_;
                mask = (1u << width) - 1;
                next = clear + 2;
                previous_length = 0;
                continue;
            }
            std::uint64_t string_head;
            unsigned count;
            if (code < next) {
                string_head = head_[code];
                count = length_[code];
            } else if (code == next && previous_length > 0) {
                // Not yet in the table: the previous string and that string's own first byte.
                count = previous_length + 1;
                string_head = previous_length < 8
                                  ? previous_head | (previous_head & 0xFF) << (8 * previous_length)
                                  : previous_head;
            } else {
                going = false;  // a code the table does not hold
                break;
            }
            if (previous_length > 0 && next < Table_Size) {
                // The new string is the previous one and the first byte of this one.
                const std::uint64_t byte = string_head & 0xFF;
                prefix_[next] = std::uint16_t(previous);
                suffix_[next] = uchar(byte);
                head_[next] = previous_length < 8 ? previous_head | byte << (8 * previous_length)
                                                  : previous_head;
                length_[next] = std::uint16_t(previous_length + 1);
                ++next;
            }
            if (next > mask && width < Max_Code_Bits) {
                ++width;
                mask = (1u << width) - 1;
            }
            previous = code;
            previous_head = string_head;
            previous_length = count;

            std::memcpy(at, &string_head, 8);
            if (count > 8 && (at < unseen || at + count > stop)) {
                unsigned c = code;
                for (unsigned i = count - 1; i >= 8; --i) {
                    at[i] = suffix_[c];
                    c = prefix_[c];
                }
            }
            at += count;
        }

        width_ = width;
        next_ = next;
        previous_ = previous;
        previous_head_ = previous_head;
        previous_length_ = previous_length;
        position_ = position;
        *filled_at = at - out;
        return going;
    }

    // After Decode_Until stopped for want of data: the frame's next stretch after the bits not
    // yet taken; false at the end of its data.
    bool Read_More() {
        if (!starved_) return false;
        const std::size_t taken = std::size_t(position_ >> 3);
        const std::size_t kept = std::size_t((data_bits_ >> 3) - std::int64_t(taken));
        std::memmove(data_, data_ + taken, kept);
        position_ &= 7;
        const std::size_t got = source_.Read(data_ + kept, Data_Stretch - kept);
        data_bits_ = std::int64_t(kept + got) * 8;
        std::memset(data_ + kept + got, 0, Data_Padding);
        return got > 0;
    }

private:
    std::array<std::uint64_t, Table_Size> head_;
    std::array<std::uint16_t, Table_Size> prefix_;
    std::array<std::uint16_t, Table_Size> length_;
    std::array<uchar, Table_Size> suffix_;
    Frame_Data& source_;
    // The frame's data a stretch at a time, with zeros after it for the eight-byte loads.
    uchar data_[Data_Stretch + Data_Padding] = {};
    std::int64_t data_bits_ = 0;
    bool starved_ = false;
    const unsigned clear_;
    const unsigned first_width_;
    unsigned width_;
    unsigned next_;
    // The previous code's string, for the entry the next code adds (length 0: none).
    unsigned previous_ = 0;
    std::uint64_t previous_head_ = 0;
    unsigned previous_length_ = 0;
    std::int64_t position_ = 0;
};

// Room a row buffer needs past a row: the longest string, and the eight-byte store of a short
// one.
constexpr std::ptrdiff_t Row_Slack = Longest_String + 8;

// Decodes the frame's rows and draws each as soon as it is whole, until every shown row is
// drawn. Returns false when the data ends or goes wrong before that.
bool Decode_Rows(Frame_Data& data, int min_code_size, int frame_width, uchar* row_buffer,
                 Row_Painter* painter) {
    auto lzw = std::make_unique<Lzw_Decoder>(data, min_code_size);
    std::ptrdiff_t filled = 0;
    for (;;) {
        const bool going = lzw->Decode_Until(row_buffer, &filled, frame_width,
                                             painter->row_shown() ? painter->shown_width() : 0);
        std::ptrdiff_t at = 0;
        while (filled - at >= frame_width) {
            painter->Put(row_buffer + at);
            at += frame_width;
            if (painter->done()) return true;
        }
        // What one long string put past the row starts the next.
        filled -= at;
        std::memmove(row_buffer, row_buffer + at, std::size_t(filled));
        if (!going && !lzw->Read_More()) break;
    }
    // Nothing is lost when the pixels so far reach the last shown one.
    if (!painter->last_row_has(filled)) return false;
    painter->Put(row_buffer);
    return true;
}

void Fill(Picture* picture, int x0, int y0, int x1, int y1, Rgb colour) {
    for (int y = y0; y < y1; ++y) {
        Rgb* row = picture->Row(y);
        std::fill(row + x0, row + x1, colour);
    }
}

}  // namespace

bool Looks_Like_Gif(std::string_view data) {
    return data.starts_with("GIF87a") || data.starts_with("GIF89a");
}

Picture Decode_Gif(Picture_Input& input, Rgb background, std::source_location where) {
    Input_Window in(input);
    int screen_width = 0;
    int screen_height = 0;
    const Frame frame = Read_First_Frame(in, &screen_width, &screen_height, where);

    const Rgb under = background;
    std::array<Rgb, 256> colours;
    // An index past the palette has no colour: like a transparent one, it shows the background.
    colours.fill(under);
    for (int i = 0; i < frame.colours; ++i) {
        const uchar* c = frame.palette.data() + 3 * i;
        colours[std::size_t(i)] = Rgb_Of(c[0], c[1], c[2]);
    }
    if (frame.transparent >= 0) colours[std::size_t(frame.transparent)] = under;
    Row_Painter painter(frame, screen_width, screen_height, colours.data());

    const std::ptrdiff_t row_buffer_size = std::ptrdiff_t(frame.width) + Row_Slack;
    const Memory_Claim claim(screen_width, screen_height,
                             std::int64_t(sizeof(Lzw_Decoder)) + row_buffer_size, where);
    Picture picture = New_Picture(screen_width, screen_height, where);
    if (painter.nothing_shown()) {
        picture.Fill(under);
        return picture;
    }
    // The screen around the frame: pixels no frame covers are transparent.
    const int frame_right = frame.left + painter.shown_width();
    const int frame_bottom = std::min(screen_height, frame.top + frame.height);
    Fill(&picture, 0, 0, screen_width, frame.top, under);
    Fill(&picture, 0, frame.top, frame.left, frame_bottom, under);
    Fill(&picture, frame_right, frame.top, screen_width, frame_bottom, under);
    Fill(&picture, 0, frame_bottom, screen_width, screen_height, under);

    std::unique_ptr<uchar[]> row_buffer(new uchar[std::size_t(row_buffer_size)]);
    painter.Draw_Into(&picture);
    Frame_Data data(in);
    if (!Decode_Rows(data, frame.min_code_size, frame.width, row_buffer.get(), &painter))
        Refuse(where);
    return picture;
}

Picture Decode_Gif(std::string_view data, Rgb background, std::source_location where) {
    Memory_Input input(data);
    return Decode_Gif(input, background, where);
}

}  // namespace miravel::loading
