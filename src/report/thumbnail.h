#pragma once
// The thumbnails of a report: a measured picture scaled down to fit a 160 x 160 box and encoded
// as a JPEG file, made from the pixels the measures read.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/statistics.h"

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

/// The JPEG file of RGB rows (3 * width bytes each), baseline, 4:2:0, at `quality` (1-100).
/// Throws std::bad_alloc when out of memory.
std::string Jpeg_Of_Rgb(const std::uint8_t* rgb, int width, int height, int quality);

/// The JPEG quality of the thumbnails.
inline constexpr int Thumbnail_Quality = 85;

/// The picture's thumbnail as a JPEG file: Scaled_Rgb to Fitted_Size, then Jpeg_Of_Rgb. Empty
/// for a picture without pixels. Throws std::bad_alloc when out of memory.
std::string Thumbnail_Jpeg(const analysis::Pixel_View& picture);

}  // namespace miravel::report
