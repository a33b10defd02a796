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

// Each byte of a row added to its column's 16-bit total: one simple loop the compiler turns
// into vector adds, on Linux in an AVX2 form too, taken where the processor has it.
#if defined(__linux__) && defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void Add_Row(std::uint16_t* totals, const std::uint8_t* row, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) totals[i] = std::uint16_t(totals[i] + row[i]);
}

}  // namespace

Thumbnail_Scaler::Thumbnail_Scaler(std::int64_t width, std::int64_t height)
    : Thumbnail_Scaler(width, height, Fitted_Size(width, height)) {}

Thumbnail_Scaler::Thumbnail_Scaler(std::int64_t width, std::int64_t height, Thumbnail_Size size)
    : width_(width), height_(height), size_(size) {
    if (size_.width <= 0 || size_.height <= 0 || width <= 0 || height <= 0) {
        size_ = {};
        return;
    }
    const std::int64_t w = size_.width;
    out_.resize(std::size_t(w * size_.height * 3));
    column_start_.resize(std::size_t(w + 1));
    for (std::int64_t X = 0; X <= w; ++X) column_start_[std::size_t(X)] = X * width_ / w;
    rows_.resize(std::size_t(width_ * 4));
    columns_.resize(std::size_t(width_ * 4));
}

void Thumbnail_Scaler::Add_Rows(const analysis::Pixel_View& picture, std::int64_t rows) {
    const std::int64_t h = size_.height;
    if (h == 0) return;
    const std::size_t bytes = std::size_t(width_ * 4);
    for (std::int64_t y = rows_added_; y < std::min(rows, height_); ++y) {
        // Row y belongs to thumbnail row Y when Y*H/h <= y < (Y+1)*H/h.
        while (y >= (out_row_ + 1) * height_ / h) Finish_Row();
        // Down the columns first, the boxes' sums across once a thumbnail row.
        Add_Row(rows_.data(), picture.bits + y * picture.bytes_per_line, bytes);
        // 257 rows of 255 fill 16 bits.
        if (++rows_in_totals_ == 257) Empty_Row_Totals();
        rows_added_ = y + 1;
    }
    if (rows_added_ == height_)
        while (out_row_ < h) Finish_Row();
}

void Thumbnail_Scaler::Empty_Row_Totals() {
    for (std::size_t i = 0; i < rows_.size(); ++i) columns_[i] += rows_[i];
    std::fill(rows_.begin(), rows_.end(), std::uint16_t{0});
    rows_in_totals_ = 0;
    wide_totals_ = true;
}

namespace {

// The totals of the columns [x0, x1) in blue, green, red, added to `sums`.
template <class Total>
void Add_Box(const Total* columns, std::int64_t x0, std::int64_t x1, std::uint64_t* sums) {
    for (std::int64_t x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) sums[c] += columns[x * 4 + c];
}

}  // namespace

void Thumbnail_Scaler::Finish_Row() {
    const std::int64_t w = size_.width, h = size_.height, Y = out_row_;
    const std::uint64_t row_count = std::uint64_t((Y + 1) * height_ / h - Y * height_ / h);
    std::uint8_t* line = &out_[std::size_t(Y * w * 3)];
    for (std::int64_t X = 0; X < w; ++X) {
        const std::int64_t x0 = column_start_[std::size_t(X)], x1 = column_start_[std::size_t(X + 1)];
        // The pixels' bytes are blue, green, red, ignored.
        std::uint64_t sums[3] = {0, 0, 0};
        Add_Box(rows_.data(), x0, x1, sums);
        if (wide_totals_) Add_Box(columns_.data(), x0, x1, sums);
        const std::uint64_t count = std::uint64_t(x1 - x0) * row_count;
        for (int c = 0; c < 3; ++c)
            line[X * 3 + 2 - c] = count == 0 ? 0 : std::uint8_t((sums[c] + count / 2) / count);
    }
    std::fill(rows_.begin(), rows_.end(), std::uint16_t{0});
    if (wide_totals_) std::fill(columns_.begin(), columns_.end(), 0);
    rows_in_totals_ = 0;
    wide_totals_ = false;
    out_row_ += 1;
}

std::vector<std::uint8_t> Scaled_Rgb(const analysis::Pixel_View& picture, Thumbnail_Size size) {
    if (size.width <= 0 || size.height <= 0 || picture.width <= 0 || picture.height <= 0) return {};
    Thumbnail_Scaler scaler(picture.width, picture.height, size);
    scaler.Add_Rows(picture, picture.height);
    return scaler.Rgb();
}

void Thumbnail_Maker::Started(const loading::Picture& picture) noexcept {
    frame_ = {picture.Bits(), picture.Width(), picture.Height(), picture.Bytes_Per_Line()};
    try {
        scaler_ = std::make_unique<Thumbnail_Scaler>(picture.Width(), picture.Height());
    } catch (const std::exception&) {
        // No memory for its totals now: scaled from the whole picture later, or not at all.
        scaler_.reset();
    }
}

void Thumbnail_Maker::Rows_Written(int rows) noexcept {
    if (scaler_) scaler_->Add_Rows(frame_, rows);
}

std::string Thumbnail_Maker::Jpeg_Of(const loading::Picture& picture) {
    const bool streamed = scaler_ && picture.Bits() == frame_.bits &&
                          picture.Width() == frame_.width && picture.Height() == frame_.height &&
                          scaler_->Rows_Added() == frame_.height;
    std::string jpeg;
    if (streamed && scaler_->Size().width > 0) {
        jpeg = Jpeg_Of_Rgb(scaler_->Rgb().data(), scaler_->Size().width, scaler_->Size().height,
                           Thumbnail_Quality);
    } else if (!streamed) {
        jpeg = Thumbnail_Jpeg({picture.Bits(), picture.Width(), picture.Height(), picture.Bytes_Per_Line()});
    }
    scaler_.reset();
    frame_ = {};
    return jpeg;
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
