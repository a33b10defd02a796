#pragma once
// The JPEG fast path: libjpeg-turbo decoding straight into the picture's memory.

#include <cstdint>
#include <source_location>
#include <string_view>

#include "opening/picture.h"
#include "opening/picture_input.h"

namespace miravel::loading {

/// True when the data starts like a JPEG stream (SOI then a marker).
bool Looks_Like_Jpeg(std::string_view data);

/// Decodes a JPEG of `size` bytes from `input`. Returns a null picture for the variants this
/// path leaves to Qt's reader (CMYK, YCCK, unusual component counts). Throws 481 for damaged
/// data, including data that ends before the last row, 7 when the picture does not fit in
/// memory, and what the input throws.
Picture Decode_Jpeg(Picture_Input& input, std::int64_t size, std::source_location where);

/// The same for a JPEG in memory.
Picture Decode_Jpeg(std::string_view data, std::source_location where);

}  // namespace miravel::loading
