#pragma once
// The JPEG fast path: libjpeg-turbo decoding straight into the picture's memory.

#include <string_view>
#include <source_location>

#include "opening/picture.h"

namespace miravel::loading {

/// True when the data starts like a JPEG stream (SOI then a marker).
bool Looks_Like_Jpeg(std::string_view data);

/// Decodes a JPEG. Returns a null picture for the variants this path leaves to
/// Qt's reader (CMYK, YCCK, unusual component counts). Throws 481 for damaged data, including
/// data that ends before the last row, and 7 when the picture does not fit in memory.
Picture Decode_Jpeg(std::string_view data, std::source_location where);

}  // namespace miravel::loading
