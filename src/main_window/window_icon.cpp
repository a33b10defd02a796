/*
 * Paints a four-square icon and gathers it at seven sizes into one QIcon. Every size is drawn
 * afresh, so the letters and marks fit its own pixels instead of being scaled. Fonts and pixmaps
 * need the application object to exist first.
 */
#include "main_window/window_icon.h"

#include <QFont>
#include <QPainter>

namespace miravel {

QImage Draw_Window_Icon(int size) {
    QImage image(size, size, QImage::Format_RGB32);
    const int half = size / 2;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The image starts uninitialised, so the squares must cover it all; the right and bottom ones
    // take the odd pixel (size 33 splits into 16 and 17).
    const QRect top_left(0, 0, half, half), top_right(half, 0, size - half, half),
        bottom_left(0, half, half, size - half), bottom_right(half, half, size - half, size - half);
    painter.fillRect(top_left, QColor(255, 0, 0));
    painter.fillRect(top_right, QColor(0, 255, 0));
    painter.fillRect(bottom_right, QColor(0, 0, 255));
    painter.fillRect(bottom_left, Qt::white);

    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(std::max(6, half * 3 / 4));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(top_left, Qt::AlignCenter, QStringLiteral("R"));
    painter.drawText(top_right, Qt::AlignCenter, QStringLiteral("G"));
    painter.drawText(bottom_right, Qt::AlignCenter, QStringLiteral("B"));

    // Small marks on the white square, like ticks on a scale.
    const int step = std::max(2, half / 4);
    // At size 32 the step is 4: marks stand at x 4, 8 and 12 with heights 6, 8 and 10.
    for (int k = 1; k < 4; ++k) {
        const int x = bottom_left.left() + k * step;
        painter.fillRect(QRect(x, bottom_left.bottom() - step - k * step / 2, std::max(1, size / 32),
                               step + k * step / 2),
                         Qt::black);
    }
    return image;
}

QIcon Window_Icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(Draw_Window_Icon(size)));
    return icon;
}

}  // namespace miravel
