#include "report/thumbnail.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <jpeglib.h>

namespace miravel::report {

Thumbnail_Size Fitted_Size(std::int64_t width, std::int64_t height, int box) {
    if (width <= 0 || height <= 0) return {};
    const std::int64_t longer = std::max(width, height);
    if (longer <= box) return {int(width), int(height)};
    const auto side = [&](std::int64_t length) {
        return int(std::max<std::int64_t>(1, (length * box + longer / 2) / longer));
    };
    return {side(width), side(height)};
}

namespace {

// The channel totals of `count` pixels from `p` on, added to blue, green and red. Two pixels
// at a time in one 64-bit word: blue and red of both in four 16-bit lanes, green (and the
// ignored byte) in four more; a lane holds at most 256 values of 255, so the lanes are emptied
// into the totals every 256 pixel pairs.
void Add_Run(const std::uint32_t* p, std::int64_t count, std::uint64_t& blue, std::uint64_t& green,
             std::uint64_t& red) {
    constexpr std::uint64_t Low_Bytes = 0x00FF00FF00FF00FFull;
    const auto lane = [](std::uint64_t word, int index) { return word >> (16 * index) & 0xFFFF; };
    std::int64_t i = 0;
    while (count - i >= 2) {
        const std::int64_t pairs = std::min<std::int64_t>((count - i) / 2, 256);
        std::uint64_t blue_red = 0, green_rest = 0;
        for (std::int64_t k = 0; k < pairs; ++k, i += 2) {
            const std::uint64_t two = std::uint64_t{p[i]} | std::uint64_t{p[i + 1]} << 32;
            blue_red += two & Low_Bytes;
            green_rest += two >> 8 & Low_Bytes;
        }
        blue += lane(blue_red, 0) + lane(blue_red, 2);
        red += lane(blue_red, 1) + lane(blue_red, 3);
        green += lane(green_rest, 0) + lane(green_rest, 2);
    }
    if (i < count) {
        blue += p[i] & 0xFF;
        green += p[i] >> 8 & 0xFF;
        red += p[i] >> 16 & 0xFF;
    }
}

}  // namespace

std::vector<std::uint8_t> Scaled_Rgb(const analysis::Pixel_View& picture, Thumbnail_Size size) {
    const std::int64_t W = picture.width, H = picture.height, w = size.width, h = size.height;
    std::vector<std::uint8_t> out(std::size_t(w * h * 3));
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return out;
    std::vector<std::int64_t> column_start(std::size_t(w + 1));
    for (std::int64_t X = 0; X <= w; ++X) column_start[std::size_t(X)] = X * W / w;
    std::vector<std::uint64_t> totals(std::size_t(w * 3));
    for (std::int64_t Y = 0; Y < h; ++Y) {
        const std::int64_t y0 = Y * H / h, y1 = (Y + 1) * H / h;
        std::fill(totals.begin(), totals.end(), 0);
        for (std::int64_t y = y0; y < y1; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(picture.bits + y * picture.bytes_per_line);
            for (std::int64_t X = 0; X < w; ++X) {
                const std::int64_t x0 = column_start[std::size_t(X)];
                std::uint64_t* t = &totals[std::size_t(X * 3)];
                Add_Run(row + x0, column_start[std::size_t(X + 1)] - x0, t[2], t[1], t[0]);
            }
        }
        std::uint8_t* line = &out[std::size_t(Y * w * 3)];
        for (std::int64_t X = 0; X < w; ++X) {
            const std::uint64_t count =
                std::uint64_t(column_start[std::size_t(X + 1)] - column_start[std::size_t(X)]) *
                std::uint64_t(y1 - y0);
            for (int c = 0; c < 3; ++c)
                line[X * 3 + c] = count == 0 ? 0 : std::uint8_t((totals[std::size_t(X * 3 + c)] + count / 2) / count);
        }
    }
    return out;
}

namespace {

struct Encoder_Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void On_Error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Encoder_Errors*>(info->err)->jump, 1);
}

void No_Message(j_common_ptr, int) {}

// Encodes into memory the library allocates; false on failure. No object with a destructor
// lives between setjmp and the library's calls, which may jump back to it.
bool Encode(const std::uint8_t* rgb, int width, int height, int quality, unsigned char** data,
            unsigned long* length) {
    jpeg_compress_struct info{};
    Encoder_Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = On_Error;
    errors.manager.emit_message = No_Message;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, data, length);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(info.next_scanline) * std::size_t(width) * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::string Jpeg_Of_Rgb(const std::uint8_t* rgb, int width, int height, int quality) {
    unsigned char* data = nullptr;
    unsigned long length = 0;
    const bool encoded = Encode(rgb, width, height, quality, &data, &length);
    // The memory destination's buffer is the caller's to free, also after a failure.
    struct Free_Later {
        unsigned char* data;
        ~Free_Later() { std::free(data); }
    } const free_later{data};
    // The encoder fails only when memory runs out.
    if (!encoded) throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(data), length);
}

std::string Thumbnail_Jpeg(const analysis::Pixel_View& picture) {
    const Thumbnail_Size size = Fitted_Size(picture.width, picture.height);
    if (size.width == 0) return {};
    const std::vector<std::uint8_t> rgb = Scaled_Rgb(picture, size);
    return Jpeg_Of_Rgb(rgb.data(), size.width, size.height, Thumbnail_Quality);
}

}  // namespace miravel::report
