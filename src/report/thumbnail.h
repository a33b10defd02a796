#pragma once
// The thumbnails of a report: a measured picture scaled down to fit a 160 x 160 box and encoded
// as a JPEG file, made from the pixels the measures read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/statistics.h"
#include "opening/picture_loader.h"

namespace miravel::report {

/// The side of the square a thumbnail fits in.
inline constexpr int Thumbnail_Box = 160;

struct Thumbnail_Size {
    int width = 0;
    int height = 0;
};

/// The thumbnail's size for a width x height picture: unchanged when both sides fit in `box`;
/// otherwise the longer side becomes `box` and the other keeps the proportion, rounded to the
/// nearest pixel (half up), at least 1.
Thumbnail_Size Fitted_Size(std::int64_t width, std::int64_t height, int box = Thumbnail_Box);

/// The picture scaled to `size` by a box filter over whole pixels: thumbnail pixel (X, Y) is the
/// mean, rounded to the nearest integer (half up), of each channel over the source pixels
/// x in [X*W/w, (X+1)*W/w) and y in [Y*H/h, (Y+1)*H/h) (divisions rounded down; W x H the
/// picture, w x h the thumbnail), so that every source pixel counts in exactly one thumbnail
/// pixel with the same weight. Rows of red, green, blue bytes, 3 * width a row, no padding.
std::vector<std::uint8_t> Scaled_Rgb(const analysis::Pixel_View& picture, Thumbnail_Size size);

/// Scaled_Rgb fed a picture's rows top to bottom, as they come (from the decoder, while they
/// are still in the processor's cache): the same pixels as Scaled_Rgb of the whole picture.
class Thumbnail_Scaler {
  public:
    /// For a width x height picture, scaled to Fitted_Size.
    Thumbnail_Scaler(std::int64_t width, std::int64_t height);
    /// The same to another size (each side from 1 to the picture's).
    Thumbnail_Scaler(std::int64_t width, std::int64_t height, Thumbnail_Size size);
    /// Takes in the picture's rows from Rows_Added() up to `rows` (exclusive); `picture` is the
    /// picture of the size given, of which at least those rows are written.
    void Add_Rows(const analysis::Pixel_View& picture, std::int64_t rows);
    std::int64_t Rows_Added() const { return rows_added_; }
    Thumbnail_Size Size() const { return size_; }
    /// Once every row is added: the scaled picture, as Scaled_Rgb gives it.
    const std::vector<std::uint8_t>& Rgb() const { return out_; }

  private:
    void Empty_Row_Totals();
    void Finish_Row();
    std::int64_t width_, height_;
    Thumbnail_Size size_;
    std::vector<std::int64_t> column_start_;
    // Each byte of a row (4 a pixel) added up down the rows of the thumbnail row being made:
    // in 16 bits for up to 257 rows, then in 64.
    std::vector<std::uint16_t> rows_;
    std::vector<std::uint64_t> columns_;
    int rows_in_totals_ = 0;
    bool wide_totals_ = false;  // whether columns_ holds any of the row being made
    std::vector<std::uint8_t> out_;
    std::int64_t rows_added_ = 0;
    std::int64_t out_row_ = 0;
};

/// A thumbnail made while its picture is decoded: told the rows as a decoder writes them (a
/// loading::Row_Watcher), it scales them at once; asked for the thumbnail of the picture then
/// measured, it gives the JPEG of those rows, or scales the whole picture when its rows did not
/// all come that way (other decoders, or another picture).
class Thumbnail_Maker final : public loading::Row_Watcher {
  public:
    void Started(const loading::Picture& picture) noexcept override;
    void Rows_Written(int rows) noexcept override;
    /// Thumbnail_Jpeg of the picture. Throws std::bad_alloc when out of memory.
    std::string Jpeg_Of(const loading::Picture& picture);

  private:
    analysis::Pixel_View frame_;
    std::unique_ptr<Thumbnail_Scaler> scaler_;
};

/// The JPEG file of RGB rows (3 * width bytes each), baseline, 4:2:0, at `quality` (1-100).
/// Throws std::bad_alloc when out of memory.
std::string Jpeg_Of_Rgb(const std::uint8_t* rgb, int width, int height, int quality);

/// The JPEG quality of the thumbnails.
inline constexpr int Thumbnail_Quality = 85;

/// The picture's thumbnail as a JPEG file: Scaled_Rgb to Fitted_Size, then Jpeg_Of_Rgb. Empty
/// for a picture without pixels. Throws std::bad_alloc when out of memory.
std::string Thumbnail_Jpeg(const analysis::Pixel_View& picture);

}  // namespace miravel::report
