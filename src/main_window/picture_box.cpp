#include "main_window/picture_box.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <cstdint>
#include <cstring>

namespace miravel {

Picture_Box::Picture_Box(QWidget* parent)
    : QWidget(parent), background_(palette().window().color()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Picture_Box::Set_Background(QColor colour) {
    background_ = colour;
    update();
}

void Picture_Box::Load_Picture(QImage picture) {
    image_ = std::move(picture);
    if (auto_size_ && !image_.isNull()) resize(image_.size());
    update();
}

void Picture_Box::Clear_Picture() {
    image_ = QImage();
    update();
}

void Picture_Box::Make_Canvas() {
    image_ = QImage(size(), QImage::Format_RGB32);
    image_.fill(background_);
    update();
}

void Picture_Box::Refresh(const QRect& changed) { repaint(changed); }

namespace {

// Copies the picture's pixels in `area` (the box's own coordinates) straight into the window's
// back buffer, opaque, where the painter paints into a 32-bit picture without scaling or a
// clip of its own. The toolkit's own image drawing walks a narrow area row by row and hands
// tall ones to helper threads, which costs far more than the copy when the box repaints a
// single column. Returns false where the painter paints elsewhere; it then draws as usual.
bool Copy_To_Back_Buffer(QPainter& painter, const QImage& picture, const QRect& area) {
    if (picture.format() != QImage::Format_RGB32 || painter.hasClipping()) return false;
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    auto* target = static_cast<QImage*>(device);
    if (target->format() != QImage::Format_RGB32 &&
        target->format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform to_target = painter.deviceTransform();
    if (to_target.type() > QTransform::TxTranslate) return false;
    const QPoint offset(qRound(to_target.dx()), qRound(to_target.dy()));
    if (QPointF(offset) != QPointF(to_target.dx(), to_target.dy())) return false;
    // Only what this paint may touch: the part of the window being repainted.
    QRegion allowed = QRegion(area.translated(offset)) & target->rect();
    if (const QRegion system = engine->systemClip(); !system.isEmpty()) allowed &= system;
    // No writes through bits(): that could detach the buffer from the painter.
    uchar* const to = const_cast<uchar*>(target->constBits());
    const qsizetype to_line = target->bytesPerLine(), from_line = picture.bytesPerLine();
    const uchar* const from = picture.constBits();
    for (const QRect& r : allowed) {
        const QRect source = r.translated(-offset);
        const std::size_t count = std::size_t(r.width());
        for (int y = 0; y < r.height(); ++y) {
            const uchar* in =
                from + (source.top() + y) * from_line + 4 * std::size_t(source.left());
            uchar* out = to + (r.top() + y) * to_line + 4 * std::size_t(r.left());
            for (std::size_t x = 0; x < count; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, in + 4 * x, 4);
                pixel |= 0xFF000000u;
                std::memcpy(out + 4 * x, &pixel, 4);
            }
        }
    }
    return true;
}

}  // namespace

void Picture_Box::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    const QRect pictured = area & image_.rect();
    // The background only where the picture does not reach.
    for (const QRect& bare : QRegion(area) - QRegion(pictured)) painter.fillRect(bare, background_);
    if (pictured.isEmpty() || Copy_To_Back_Buffer(painter, image_, pictured)) return;
    painter.drawImage(pictured.topLeft(), image_, pictured);
}

}  // namespace miravel
