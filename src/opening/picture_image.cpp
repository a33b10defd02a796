/*
 * Wraps the loader's pictures as QImages that share their pixel memory. Every load registers the
 * linked reader first, then decodes, then passes the picture through As_Image.
 */
#include "opening/picture_image.h"

#include <mutex>
#include <new>

#include "common/errors.h"
#include "opening/other_formats.h"
#include "platform/files.h"

namespace miravel {
namespace loading {

QImage As_Image(Picture picture, std::source_location where) {
    if (picture.Is_Null()) return QImage();
    // A heap copy of the handle keeps the pixels alive; the image's cleanup function deletes it
    // with the last QImage sharing them.
    auto* kept = new (std::nothrow) Picture(std::move(picture));
    if (kept == nullptr) throw Miravel_Error(Err_Out_Of_Memory, where);
    QImage image(
        kept->Bits(), kept->Width(), kept->Height(), qsizetype(kept->Bytes_Per_Line()),
        QImage::Format_RGB32, [](void* info) { delete static_cast<Picture*>(info); }, kept);
    // A null image took no ownership and will not run the cleanup, so the handle is deleted here.
    if (image.isNull()) {
        delete kept;
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    return image;
}

QImage New_Image(int width, int height, std::source_location where) {
    return As_Image(New_Picture(width, height, where), where);
}

void Use_Linked_Other_Formats() {
    static std::once_flag once;
    // Must run before the loader first needs another format, or it would go looking for the
    // module.
    std::call_once(once, [] { Use_Other_Formats({&miravel_can_read, &miravel_read}); });
}

}  // namespace loading

QColor Picture_Background() { return QColor::fromRgb(loading::Background); }

QImage Load_Picture_From_Memory(const QByteArray& data, QColor background,
                                std::source_location where) {
    loading::Use_Linked_Other_Formats();
    // rgb() forces alpha to 255, giving the opaque 0xFFRRGGBB that the decoders blend over.
    return loading::As_Image(loading::Load_From_Memory(data, background.rgb(), where), where);
}

QImage Load_Picture(const QString& path, QColor background, std::source_location where) {
    loading::Use_Linked_Other_Formats();
    return loading::As_Image(
        loading::Load_File(platform::Native_Name(path).toStdString(), background.rgb(), where), where);
}

QImage Load_Picture_File(const QByteArray& native_path, QColor background,
                         std::source_location where) {
    loading::Use_Linked_Other_Formats();
    // The bytes pass unconverted; an embedded zero survives toStdString and Load_File rejects it
    // as not found.
    return loading::As_Image(loading::Load_File(native_path.toStdString(), background.rgb(), where),
                             where);
}

}  // namespace miravel
