#include "main_window/picture_box.h"

#include <QPaintEvent>
#include <QPainter>

namespace miravel {

Picture_Box::Picture_Box(QWidget* parent) : QWidget(parent), background_(palette().window().color()) {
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

void Picture_Box::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, background_);
    if (!image_.isNull()) painter.drawImage(area.topLeft(), image_, area);
}

}  // namespace miravel
