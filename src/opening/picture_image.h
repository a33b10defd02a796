#pragma once
// The window's side of picture loading: the loader's pictures as QImage (Format_RGB32) on the
// same memory, and every format Qt reads linked in (no module to load).

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <source_location>

#include "opening/picture_loader.h"

namespace miravel {

/// The colour transparent or undefined pixels take: the picture area's background.
QColor Picture_Background();

/// Loads the file as a QImage of Format_RGB32, as loading::Load_File does for its native name; throws as it does.
QImage Load_Picture(const QString& path, QColor background = Picture_Background(),
                    std::source_location where = std::source_location::current());

/// The same for a file named in the file system's own bytes, so that a name that is not valid
/// text still opens.
QImage Load_Picture_File(const QByteArray& native_path, QColor background = Picture_Background(),
                         std::source_location where = std::source_location::current());

/// The same for a file's contents already in memory: the contents alone decide the format.
QImage Load_Picture_From_Memory(const QByteArray& data, QColor background = Picture_Background(),
                                std::source_location where = std::source_location::current());

namespace loading {

/// The picture as a QImage of Format_RGB32 on its own memory, no copy made: the memory goes
/// back when the image's last copy and the picture's are gone. A null image for a null picture.
/// Throws 7 when the image cannot be had.
QImage As_Image(Picture picture, std::source_location where = std::source_location::current());

/// A fresh picture (New_Picture) as a QImage.
QImage New_Image(int width, int height, std::source_location where);

/// Makes this program's loads read the other formats with the reader linked into it.
void Use_Linked_Other_Formats();

}  // namespace loading
}  // namespace miravel
