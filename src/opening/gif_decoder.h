#pragma once
// GIF decoding of our own: the first frame drawn on the GIF's screen, straight into the
// picture's memory, the memory checked for the whole screen before anything is allocated.

#include <string_view>
#include <source_location>

#include "opening/picture.h"
#include "opening/picture_input.h"

namespace miravel::loading {

/// True when the data starts with a GIF signature ("GIF87a" or "GIF89a").
bool Looks_Like_Gif(std::string_view data);

/// Decodes the first frame of a GIF onto its screen. Pixels that are transparent, that no
/// frame covers or whose index has no colour take `background`.
/// Throws 481 for a file without a frame or one whose first frame loses pixels (data cut
/// short or damaged before its last shown pixel), 7 when the screen does not fit in memory.
Picture Decode_Gif(std::string_view data, Rgb background, std::source_location where);

/// The same for a GIF read from `input`, which is read no further than the end of the first
/// frame's data (not at all past its header when its screen would not fit in memory).
Picture Decode_Gif(Picture_Input& input, Rgb background, std::source_location where);

}  // namespace miravel::loading
