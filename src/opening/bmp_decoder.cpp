#include "opening/bmp_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <optional>

#include "common/errors.h"
#include "opening/picture_input.h"
#include "opening/picture_loader.h"

namespace miravel::loading {

using uchar = unsigned char;
namespace {

// The underlying type is fixed so that the raw 32-bit header field can be compared with these
// names directly.
enum Compression : std::uint32_t {
    Bi_Rgb = 0,
    Bi_Rle8 = 1,
    Bi_Rle4 = 2,
    Bi_Bitfields = 3,
    Bi_Jpeg = 4,
    Bi_Png = 5,
    Bi_Alpha_Bitfields = 6,
};

// Little-endian fields of the file's first bytes read with bounds checks: a read past them
// yields `ok = false`. `size` is the whole file's.
class Reader {
public:
    Reader(const uchar* bytes, std::size_t have, std::int64_t size)
        : bytes_(bytes), have_(std::ptrdiff_t(have)), size_(size) {}
    std::int64_t size() const { return size_; }
    std::uint32_t U8(std::ptrdiff_t at) const { return at < have_ ? bytes_[at] : Fail(); }
    std::uint32_t U16(std::ptrdiff_t at) const { return U8(at) | U8(at + 1) << 8; }
    std::uint32_t U32(std::ptrdiff_t at) const { return U16(at) | U16(at + 2) << 16; }
    bool ok() const { return ok_; }

private:
    std::uint32_t Fail() const {
        ok_ = false;
        return 0;
    }
    const uchar* bytes_;
    std::ptrdiff_t have_;
    std::int64_t size_;
    mutable bool ok_ = true;
};

// The most of a file the header, the bit masks and the palette can take: the largest header
// (124 bytes) after the file's own 14, four masks, 256 colours.
constexpr std::size_t Header_Span = 14 + 124 + 16 + 256 * 4;

// One channel of a bit-field layout, scaled to 0..255 whatever its width.
struct Channel {
    // A mask of 0 means that the layout lacks this channel.
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static bool Make(std::uint32_t mask, Channel* channel) {
        channel->mask = mask;
        // An absent channel leaves early, because with no bits set the check below would shift by
        // 32, which is undefined.
        if (mask == 0) return true;
        channel->shift = std::countr_zero(mask);
        channel->bits = std::popcount(mask);
        // A mask must be one run of bits.
        return (mask >> channel->shift) == (std::uint32_t(-1) >> (32 - channel->bits));
    }
    // Wide channels keep their top eight bits, so 1023 of 10 bits becomes 255. Narrow ones are
    // scaled with rounding: 16 of 5 bits gives (16 * 255 + 15) / 31 = 132, and the full value 31
    // gives 255.
    std::uint32_t Value(std::uint32_t pixel, std::uint32_t absent) const {
        if (mask == 0) return absent;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return v >> (bits - 8);
        const std::uint32_t top = (1u << bits) - 1;
        return (v * 255 + top / 2) / top;
    }
};

struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool top_down = false;
    int bpp = 0;
    std::uint32_t compression = Bi_Rgb;
    Channel red, green, blue, alpha;
    bool has_alpha = false;
    std::array<Rgb, 256> palette{};
    std::ptrdiff_t pixels_at = 0;
    std::int64_t palette_end = 0;  // where the palette the header declares would end
};

// Adding 127 rounds the division to the nearest value: 200 over 100 at alpha 51 is (10200 + 20400
// + 127) / 255 = 120. Alpha must lie in 0..255, or 255 - a would wrap round.
Rgb Over(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, Rgb background) {
    if (a == 255) return Rgb_Of(r, g, b);
    const auto mix = [a](std::uint32_t c, std::uint32_t under) {
        return (c * a + under * (255 - a) + 127) / 255;
    };
    return Rgb_Of(mix(r, Red_Of(background)), mix(g, Green_Of(background)),
                  mix(b, Blue_Of(background)));
}

[[noreturn]] void Refuse(std::source_location where) {
    throw Miravel_Error(Err_Invalid_Picture, where);
}

Layout Read_Layout(const Reader& in, std::source_location where) {
    Layout layout;
    const std::uint32_t header_size = in.U32(14);
    const bool core = header_size == 12;
    // OS/2 2.x headers: 16 to 64 bytes, all but the Windows sizes.
    const bool os2 = !core && header_size >= 16 && header_size <= 64 && header_size != 40 &&
                     header_size != 52 && header_size != 56;
    if (!core && !os2 && header_size != 40 && header_size != 52 && header_size != 56 &&
        header_size != 108 && header_size != 124)
        Refuse(where);
    std::uint32_t colours_used = 0;
    if (core) {
        layout.width = in.U16(18);
        layout.height = in.U16(20);
        layout.bpp = int(in.U16(24));
    } else {
        layout.width = std::int32_t(in.U32(18));
        layout.height = std::int32_t(in.U32(22));
        layout.bpp = int(in.U16(28));
        if (header_size >= 20) layout.compression = in.U32(30);
        if (header_size >= 36) colours_used = in.U32(46);
    }
    if (!in.ok()) Refuse(where);
    if (layout.height < 0) {
        layout.top_down = true;
        layout.height = -layout.height;
    }
    if (layout.width <= 0 || layout.height <= 0) Refuse(where);

    const int bpp = layout.bpp;
    const std::uint32_t c = layout.compression;
    // OS/2 reuses 3 and 4 for Huffman 1D and RLE24, which we do not read.
    if (os2 && c != Bi_Rgb && c != Bi_Rle8 && c != Bi_Rle4) Refuse(where);
    const bool fields = c == Bi_Bitfields || c == Bi_Alpha_Bitfields;
    const bool valid = (c == Bi_Rgb && (bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 ||
                                        bpp == 16 || bpp == 24 || bpp == 32)) ||
                       (c == Bi_Rle8 && bpp == 8) || (c == Bi_Rle4 && bpp == 4) ||
                       (fields && (bpp == 16 || bpp == 32));
    if (!valid) Refuse(where);
    // Run-length data is stored bottom-up only.
    if (layout.top_down && (c == Bi_Rle8 || c == Bi_Rle4)) Refuse(where);

    std::ptrdiff_t after_header = 14 + std::ptrdiff_t(header_size);
    if (fields) {
        std::uint32_t masks[4] = {0, 0, 0, 0};
        const int count = c == Bi_Alpha_Bitfields ? 4 : 3;
        // Masks sit inside the newer headers; after the 40-byte one they follow it.
        const std::ptrdiff_t at = header_size >= 52 ? 54 : after_header;
        for (int i = 0; i < count; ++i) masks[i] = in.U32(at + 4 * i);
        if (header_size >= 56) masks[3] = in.U32(66);
        if (header_size < 52) after_header += 4 * count;
        if (!Channel::Make(masks[0], &layout.red) || !Channel::Make(masks[1], &layout.green) ||
            !Channel::Make(masks[2], &layout.blue) || !Channel::Make(masks[3], &layout.alpha))
            Refuse(where);
        layout.has_alpha = masks[3] != 0;
    } else if (bpp == 16) {
        Channel::Make(0x7C00, &layout.red);
        Channel::Make(0x03E0, &layout.green);
        Channel::Make(0x001F, &layout.blue);
    } else if (bpp == 32) {
        // The fourth byte of plain 32-bit pixels is unused, never alpha.
        Channel::Make(0x00FF0000, &layout.red);
        Channel::Make(0x0000FF00, &layout.green);
        Channel::Make(0x000000FF, &layout.blue);
    }
    if (!in.ok()) Refuse(where);

    if (bpp <= 8) {
        const std::uint32_t most = 1u << bpp;
        const std::uint64_t declared = colours_used == 0 ? most : colours_used;
        const int entry = core ? 3 : 4;
        layout.palette_end = after_header + std::int64_t(declared * entry);
        if (layout.palette_end > in.size()) Refuse(where);
        const std::uint32_t count = std::uint32_t(std::min<std::uint64_t>(declared, most));
        // Indices past the palette are black, as the rest of the table is.
        layout.palette.fill(Rgb_Of(0, 0, 0));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::ptrdiff_t at = after_header + std::ptrdiff_t(i) * entry;
            layout.palette[i] = Rgb_Of(in.U8(at + 2), in.U8(at + 1), in.U8(at));
        }
    }
    layout.pixels_at = std::ptrdiff_t(in.U32(10));
    // A file with no pixel data at all is no picture.
    if (!in.ok() || layout.pixels_at < after_header || layout.pixels_at >= in.size())
        Refuse(where);
    return layout;
}

// The bytes of uncompressed rows: every row padded to 32 bits, the last one's padding optional.
std::int64_t Row_Bytes(const Layout& layout) {
    return ((layout.width * layout.bpp + 31) / 32) * 4;
}
bool Rows_Complete(std::int64_t size, const Layout& layout) {
    const std::int64_t last_row = (layout.width * layout.bpp + 7) / 8;
    return size - layout.pixels_at >= Row_Bytes(layout) * (layout.height - 1) + last_row;
}

// The pixels of `count` uncompressed pixels of a row from `bytes` (at least one whole byte a
// pixel, or whole bytes of several pixels below 8 bits). With an alpha layout, each pixel's top
// byte holds its alpha until the whole picture is read (Finish_Alpha); `any_alpha` is set
// when one of their alpha values is not 0.
void Decode_Pixels(const uchar* bytes, std::int64_t count, const Layout& layout, Rgb* out,
                   bool* any_alpha) {
    const int bpp = layout.bpp;
    if (bpp == 8) {
        for (std::int64_t x = 0; x < count; ++x) out[x] = layout.palette[bytes[x]];
    } else if (bpp < 8) {
        const int per_byte = 8 / bpp;
        const std::uint32_t index_mask = (1u << bpp) - 1;
        for (std::int64_t x = 0; x < count; ++x) {
            const int shift = 8 - bpp * (int(x % per_byte) + 1);
            out[x] = layout.palette[(bytes[x / per_byte] >> shift) & index_mask];
        }
    } else if (bpp == 24) {
        for (std::int64_t x = 0; x < count; ++x)
            out[x] = Rgb_Of(bytes[3 * x + 2], bytes[3 * x + 1], bytes[3 * x]);
    } else {
        const int size = bpp / 8;
        bool any = false;
        for (std::int64_t x = 0; x < count; ++x) {
            const uchar* p = bytes + size * x;
            const std::uint32_t v =
                size == 2 ? std::uint32_t(p[0] | p[1] << 8)
                          : std::uint32_t(p[0] | p[1] << 8 | p[2] << 16) | std::uint32_t(p[3]) << 24;
            const Rgb colour = Rgb_Of(layout.red.Value(v, 0), layout.green.Value(v, 0),
                                      layout.blue.Value(v, 0));
            if (layout.has_alpha) {
                out[x] = (colour & 0x00FFFFFFu) | layout.alpha.Value(v, 255) << 24;
                any = any || (v & layout.alpha.mask) != 0;
            } else {
                out[x] = colour;
            }
        }
        *any_alpha = *any_alpha || any;
    }
}

// Encoders that know no alpha write zeros in the alpha bits of a layout that has them: a file
// whose every alpha value is 0 is opaque, as other programs show it. Otherwise each pixel is
// drawn over the background by the alpha its top byte holds.
void Finish_Alpha(bool any_alpha, Rgb background, Picture* picture) {
    for (int y = 0; y < picture->Height(); ++y) {
        Rgb* row = picture->Row(y);
        for (int x = 0; x < picture->Width(); ++x) {
            const Rgb p = row[x];
            row[x] = any_alpha ? Over(Red_Of(p), Green_Of(p), Blue_Of(p), Alpha_Of(p), background)
                               : p | 0xFF000000u;
        }
    }
}

// A part of a row read at once: whole pixels of 1, 2, 3 or 4 bytes, and whole bytes below that.
constexpr std::size_t Row_Part = 3 << 14;

// Uncompressed rows, read from the file as they are decoded; false when the data ends first
// (the file shrank while it was read: its size said the rows were there).
bool Decode_Rows(Input_Window& in, const Layout& layout, Rgb background, Picture* picture) {
    const std::int64_t width = layout.width;
    const std::int64_t stride = Row_Bytes(layout);
    const std::int64_t row_bytes = (width * layout.bpp + 7) / 8;
    const std::int64_t pixels_a_part =
        layout.bpp >= 8 ? std::int64_t(Row_Part) / (layout.bpp / 8)
                        : std::int64_t(Row_Part) * (8 / layout.bpp);
    const std::int64_t part_bytes = (pixels_a_part * layout.bpp + 7) / 8;
    bool any_alpha = false;
    for (std::int64_t r = 0; r < layout.height; ++r) {
        const std::int64_t y = layout.top_down ? r : layout.height - 1 - r;
        Rgb* out = picture->Row(int(y));
        for (std::int64_t x = 0, done = 0; x < width; x += pixels_a_part, done += part_bytes) {
            const std::size_t bytes = std::size_t(std::min(part_bytes, row_bytes - done));
            if (in.Need(bytes) < bytes) return false;
            Decode_Pixels(in.Data(), std::min(pixels_a_part, width - x), layout, out + x,
                          &any_alpha);
            in.Skip(bytes);
        }
        // The last row's padding may be left out.
        if (r + 1 < layout.height) in.Skip(std::uint64_t(stride - row_bytes));
    }
    if (layout.has_alpha) Finish_Alpha(any_alpha, background, picture);
    return true;
}

// False when the data ends before the end-of-bitmap code with rows still to come, or inside a
// run: the rest would be background that the file never asked for. Reads no further than that
// code.
bool Decode_Run_Lengths(Input_Window& in, const Layout& layout, Picture* picture) {
    const bool four = layout.compression == Bi_Rle4;
    const std::int64_t width = layout.width;
    const std::int64_t height = layout.height;
    std::int64_t x = 0;
    std::int64_t y = 0;  // counted from the bottom row
    const auto put = [&](std::uint32_t index) {
        if (x < width && y < height)
            picture->Row(int(height - 1 - y))[x] = layout.palette[index];
        ++x;
    };
    // Runs past the row's end are cut there; skips and an early end code leave background.
    while (y < height) {
        if (in.Need(2) < 2) return y == height - 1 && x >= width;  // the last row full, no end code
        const std::uint32_t count = in.Data()[0];
        const std::uint32_t value = in.Data()[1];
        in.Skip(2);
        if (count > 0) {
            const std::int64_t n = std::min<std::int64_t>(count, std::max<std::int64_t>(width - x, 0));
            for (std::int64_t i = 0; i < n; ++i)
                put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            x += count - n;
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (in.Need(2) < 2) return false;
            x += in.Data()[0];
            y += in.Data()[1];
            in.Skip(2);
        } else {
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            const std::size_t padded = bytes + (bytes & 1);
            if (in.Need(bytes) < bytes) return false;
            const uchar* data = in.Data();
            for (std::uint32_t i = 0; i < value; ++i) {
                const std::uint32_t v = data[four ? i / 2 : i];
                put(four ? (i % 2 == 0 ? v >> 4 : v & 0x0F) : v);
            }
            in.Skip(padded);
        }
    }
    return true;
}

}  // namespace

bool Looks_Like_Bmp(std::string_view data) { return data.starts_with("BM"); }

namespace {

// Taken for a stream's length until its end shows: more than any file holds, and small enough
// that no sum with it overflows.
constexpr std::int64_t Unknown_Length = std::int64_t(1) << 56;

// The picture the pixels give, read from where the header ends.
Picture Decode_Picture(Input_Window& window, const Layout& layout, Rgb background,
                       std::source_location where) {
    const bool run_lengths = layout.compression == Bi_Rle8 || layout.compression == Bi_Rle4;
    // Refused from the header alone when the picture would not fit.
    const Memory_Claim claim(layout.width, layout.height, 0, where);
    Picture picture = New_Picture(int(layout.width), int(layout.height), where);
    picture.Fill(background);
    // The file shrank while it was read when its pixels are not there.
    if (window.Skip(std::uint64_t(layout.pixels_at)) != std::uint64_t(layout.pixels_at))
        Refuse(where);
    if (!(run_lengths ? Decode_Run_Lengths(window, layout, &picture)
                      : Decode_Rows(window, layout, background, &picture)))
        Refuse(where);
    return picture;
}

}  // namespace

Picture Decode_Bmp(Picture_Input& input, std::int64_t size, Rgb background,
                   std::source_location where) {
    const bool known = size >= 0;
    if (known && size < 26) Refuse(where);
    Input_Window window(input);
    const std::size_t head =
        window.Need(known ? std::size_t(std::min<std::int64_t>(size, Header_Span)) : Header_Span);
    if (head < 26) Refuse(where);
    const std::int64_t length = known ? size : Unknown_Length;
    const Layout layout = Read_Layout(Reader(window.Data(), head, length), where);
    const bool run_lengths = layout.compression == Bi_Rle8 || layout.compression == Bi_Rle4;
    // Too many pixels is refused as too large, even when the file could not hold them.
    const bool rows_checked = layout.width * layout.height <= Max_Picture_Pixels && !run_lengths;
    if (rows_checked && !Rows_Complete(length, layout)) Refuse(where);
    if (known) return Decode_Picture(window, layout, background, where);
    // A stream is judged as the same bytes in a file: its palette, its pixels' place and its
    // rows must lie within its length, which shows once it is read, without keeping, as far as
    // they reach; a file too short for them is refused before its picture is made or decoded.
    std::optional<Picture> picture;
    std::exception_ptr failure;
    try {
        picture = Decode_Picture(window, layout, background, where);
    } catch (const Miravel_Error&) {
        failure = std::current_exception();
    }
    const std::int64_t last_row = (layout.width * layout.bpp + 7) / 8;
    const std::int64_t needed = std::max({layout.palette_end, std::int64_t(layout.pixels_at) + 1,
                                          rows_checked ? layout.pixels_at + Row_Bytes(layout) *
                                                                                (layout.height - 1) +
                                                             last_row
                                                       : 0});
    if (std::int64_t(window.Position()) < needed)
        window.Skip(std::uint64_t(needed) - window.Position());
    const std::int64_t reached = std::int64_t(window.Position());
    if (reached < needed &&
        (layout.palette_end > reached || layout.pixels_at >= reached ||
         (rows_checked && !Rows_Complete(reached, layout))))
        Refuse(where);
    if (failure) std::rethrow_exception(failure);
    return std::move(*picture);
}

Picture Decode_Bmp(std::string_view data, Rgb background, std::source_location where) {
    Memory_Input input(data);
    return Decode_Bmp(input, std::int64_t(data.size()), background, where);
}

}  // namespace miravel::loading
