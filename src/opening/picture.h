#pragma once
// A loaded picture: 32-bit pixels (blue, green, red, then 0xFF in memory order) in the loader's
// picture memory, shared by its copies. Needs nothing of Qt's graphics, so miravel-measure and
// the analysis link no windowing toolkit; the window wraps it as a QImage without a copy.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>

namespace miravel::loading {

/// An opaque colour as a pixel holds it: 0xFFRRGGBB.
using Rgb = std::uint32_t;

constexpr Rgb Rgb_Of(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return 0xFF000000u | (red & 0xFFu) << 16 | (green & 0xFFu) << 8 | (blue & 0xFFu);
}
constexpr std::uint32_t Red_Of(std::uint32_t pixel) { return pixel >> 16 & 0xFFu; }
constexpr std::uint32_t Green_Of(std::uint32_t pixel) { return pixel >> 8 & 0xFFu; }
constexpr std::uint32_t Blue_Of(std::uint32_t pixel) { return pixel & 0xFFu; }
constexpr std::uint32_t Alpha_Of(std::uint32_t pixel) { return pixel >> 24; }

/// The colour transparent or undefined pixels take: the picture area's background (white).
inline constexpr Rgb Background = Rgb_Of(255, 255, 255);

/// Width x height pixels, each row `Bytes_Per_Line()` bytes apart. Copies share the pixels;
/// the memory goes back to the loader when the last copy is gone. A default one is null.
class Picture {
  public:
    Picture() = default;

    bool Is_Null() const { return bits_ == nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::ptrdiff_t Bytes_Per_Line() const { return bytes_per_line_; }
    unsigned char* Bits() { return bits_; }
    const unsigned char* Bits() const { return bits_; }
    std::uint32_t* Row(int y) {
        return reinterpret_cast<std::uint32_t*>(bits_ + std::ptrdiff_t(y) * bytes_per_line_);
    }
    const std::uint32_t* Row(int y) const {
        return reinterpret_cast<const std::uint32_t*>(bits_ + std::ptrdiff_t(y) * bytes_per_line_);
    }
    /// Every pixel set to `colour`.
    void Fill(Rgb colour) {
        for (int y = 0; y < height_; ++y) std::fill_n(Row(y), width_, colour);
    }

  private:
    friend Picture New_Picture(int width, int height, std::source_location where);
    Picture(std::shared_ptr<void> owner, unsigned char* bits, int width, int height)
        : owner_(std::move(owner)),
          bits_(bits),
          width_(width),
          height_(height),
          bytes_per_line_(std::ptrdiff_t(width) * 4) {}

    std::shared_ptr<void> owner_;
    unsigned char* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::ptrdiff_t bytes_per_line_ = 0;
};

/// A fresh picture in memory of its own (huge pages asked for: page faults on a fresh
/// photo-sized buffer cost more than its decoding), under the innermost Memory_Claim of this
/// thread or a share of the budget of its own; throws 7 when it cannot be had. Its pixels are
/// not cleared (a worker's picture may start with its last picture's pixels): whatever makes a
/// picture writes every pixel.
Picture New_Picture(int width, int height, std::source_location where);

}  // namespace miravel::loading
