// First version: Qt's readers only. The full loader replaces it.
#include "opening/picture_loader.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include "common/errors.h"

namespace miravel {

QColor Picture_Background() { return QColor(255, 255, 255); }

QImage Load_Picture(const QString& path, QColor background, std::source_location where) {
    const QFileInfo info(path);
    if (!info.exists()) throw Miravel_Error(Err_File_Not_Found, where);
    if (!info.isFile()) throw Miravel_Error(Err_Path_File_Access, where);
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) throw Miravel_Error(Err_Invalid_Picture, where);
    QImage shown(image.size(), QImage::Format_RGB32);
    shown.fill(background);
    QPainter(&shown).drawImage(0, 0, image);
    return shown;
}

}  // namespace miravel
