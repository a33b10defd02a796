// miravel-icons OUT_DIR SIZE...: writes the program's icon, drawn by the program's own code, as
// OUT_DIR/hicolor/<size>x<size>/apps/miravel.png for every size and OUT_DIR/miravel.ico holding
// them all (the Windows resource file takes the .ico), and the Windows installer's two pictures
// made from it: OUT_DIR/installer-welcome.bmp (the welcome and finish pages, 164 x 314) and
// OUT_DIR/installer-header.bmp (the other pages' header, 150 x 57).

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <cstdio>
#include <vector>

#include "main_window/window_icon.h"

namespace {

QByteArray Png_Bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An .ico of PNG images: a 6-byte header, one 16-byte entry per image, then the images.
QByteArray Ico_Bytes(const std::vector<QByteArray>& pngs, const std::vector<int>& sizes) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const auto count = static_cast<quint16>(pngs.size());
    out << quint16(0) << quint16(1) << count;
    quint32 offset = 6 + 16 * quint32(count);
    for (std::size_t k = 0; k < pngs.size(); ++k) {
        // A side of 256 is written as 0: the field holds one byte.
        const auto side = static_cast<quint8>(sizes[k] >= 256 ? 0 : sizes[k]);
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32)
            << quint32(pngs[k].size()) << offset;
        offset += quint32(pngs[k].size());
    }
    for (const QByteArray& png : pngs) out.writeRawData(png.constData(), int(png.size()));
    return bytes;
}

QByteArray Bmp_Bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // 24 bits a pixel: no alpha channel, as the installer's pages draw a bitmap.
    image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP");
    return bytes;
}

// One of the installer's pictures: white, with the icon at the given size and place.
struct Installer_Picture {
    const char* name;
    QSize size;
    int icon_size;
    QPoint icon_at;
};
constexpr Installer_Picture Installer_Pictures[] = {
    {"installer-welcome.bmp", {164, 314}, 128, {18, 40}},
    {"installer-header.bmp", {150, 57}, 48, {98, 4}},
};

QImage Draw_Installer_Picture(const Installer_Picture& picture) {
    QImage image(picture.size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(picture.icon_at, miravel::Draw_Window_Icon(picture.icon_size));
    return image;
}

bool Save_Bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "miravel-icons: cannot write %s\n", qUtf8Printable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing text needs the fonts of a GUI application; no display is used.
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: miravel-icons OUT_DIR SIZE...\n");
        return 2;
    }
    const QString out_dir = arguments[1];
    std::vector<int> sizes;
    std::vector<QByteArray> pngs;
    for (qsizetype k = 2; k < arguments.size(); ++k) {
        bool number = false;
        const int size = arguments[k].toInt(&number);
        if (!number || size < 1 || size > 256) {
            std::fprintf(stderr, "miravel-icons: not a size from 1 to 256: %s\n",
                         qUtf8Printable(arguments[k]));
            return 2;
        }
        sizes.push_back(size);
        pngs.push_back(Png_Bytes(miravel::Draw_Window_Icon(size)));
        const QString name = QStringLiteral("%1/hicolor/%2x%2/apps/miravel.png").arg(out_dir).arg(size);
        if (!Save_Bytes(name, pngs.back())) return 1;
    }
    for (const Installer_Picture& picture : Installer_Pictures) {
        if (!Save_Bytes(out_dir + u'/' + QString::fromLatin1(picture.name),
                        Bmp_Bytes(Draw_Installer_Picture(picture))))
            return 1;
    }
    return Save_Bytes(out_dir + QStringLiteral("/miravel.ico"), Ico_Bytes(pngs, sizes)) ? 0 : 1;
}
