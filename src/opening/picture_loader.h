#pragma once
// Picture loading: a BMP, JPEG or GIF file (anything else Qt reads, too) into 32-bit RGB.
// Shared by the window and miravel-measure, so both measure the same pixels.

#include <QColor>
#include <QImage>
#include <QString>
#include <source_location>

namespace miravel {

/// The colour transparent or undefined pixels take: the picture area's background.
QColor Picture_Background();

/// Loads the file as a QImage of Format_RGB32 (any transparency drawn over `background`,
/// undefined pixels set to it, the first frame of an animation, no EXIF rotation).
/// Throws Miravel_Error: 53 missing file, 75 not a regular file or unreadable, 481 not a
/// picture or damaged, 7 when its pixels would not fit in the available memory. The error
/// names the caller's line.
QImage Load_Picture(const QString& path, QColor background = Picture_Background(),
                    std::source_location where = std::source_location::current());

}  // namespace miravel
