#pragma once
// BMP decoding of our own: every pixel the file leaves undefined (run-length skips, a cut-short
// file) takes the background colour, and 16-bit and 10-bit channels are scaled to full range.

#include <cstdint>
#include <string_view>
#include <source_location>

#include "opening/picture.h"
#include "opening/picture_input.h"

namespace miravel::loading {

/// True when the data starts with the BMP signature "BM".
bool Looks_Like_Bmp(std::string_view data);

/// Decodes a Windows or OS/2 BMP, any alpha drawn over `background`.
/// Throws 481 for a damaged file or a variant we do not read (embedded JPEG/PNG, RLE24,
/// Huffman, 64 bits a pixel), 7 when the picture does not fit in memory.
Picture Decode_Bmp(std::string_view data, Rgb background, std::source_location where);

/// The same for a BMP of `size` bytes read from `input`, which is read no further than the
/// pixels its header declares (run lengths: their end code), and not at all past the header
/// when the picture would not fit in memory. `size` < 0: a stream of unknown length, judged as
/// the same bytes in a file (read on, without keeping, as far as the header's places reach).
Picture Decode_Bmp(Picture_Input& input, std::int64_t size, Rgb background,
                   std::source_location where);

}  // namespace miravel::loading
