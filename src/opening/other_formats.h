#pragma once
// Pictures in the formats only Qt's image readers know (PNG, PPM, icons and the like, and the
// JPEG variants our decoder leaves to Qt: CMYK, YCCK). Those readers bring Qt's graphics
// library and, with it, the windowing system's libraries, which a JPEG, BMP or GIF never needs:
// miravel-measure loads them, through a module of ours, only when such a file comes; the
// window, which has them anyway, links the same code in. The interface is plain C, so the
// program and the module share no state, and no exception crosses between them.

extern "C" {

/// What the reader may ask of the program while it reads one picture.
struct Miravel_Picture_Host {
    void* context;
    /// Claims memory for a width x height picture plus `extra_bytes` while it is read;
    /// 0, or the error number (7) when it does not fit.
    int (*claim)(void* context, long long width, long long height, long long extra_bytes);
    /// Makes the picture (32-bit pixels 0xFFRRGGBB, every one of which the reader writes);
    /// 0 and its pixels and row length, or the error number.
    int (*new_picture)(void* context, int width, int height, unsigned char** bits,
                       long long* bytes_per_line);
    /// The cap on the loads' memory, 0 for none.
    long long memory_limit;
    /// The colour transparency is drawn over, 0xFFRRGGBB.
    unsigned background;
};

/// 1 when one of Qt's readers knows data that starts with these bytes, else 0.
typedef int Miravel_Can_Read(const char* data, long long size);
/// Reads the picture through the host; 0, or the error number (481 not a picture or damaged,
/// 7 out of memory).
typedef int Miravel_Read(const char* data, long long size, const Miravel_Picture_Host* host);

/// The reader's two functions (other_formats_qt.cpp), by the names the module exports.
Miravel_Can_Read miravel_can_read;
Miravel_Read miravel_read;

}  // extern "C"

namespace miravel::loading {

/// The reader's two functions.
struct Other_Formats {
    Miravel_Can_Read* can_read = nullptr;
    Miravel_Read* read = nullptr;
};

/// The names of the module's functions.
inline constexpr char Other_Formats_Can_Read[] = "miravel_can_read";
inline constexpr char Other_Formats_Read[] = "miravel_read";

/// Makes loads use these functions, linked into the program, instead of loading the module.
void Use_Other_Formats(Other_Formats formats);

}  // namespace miravel::loading
