#include "main_window/command_button.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace miravel {

namespace {

constexpr int Caption_Flags = Qt::AlignCenter | Qt::TextWordWrap;

}  // namespace

Command_Button::Command_Button(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {}

QRect Command_Button::Caption_Bounds(const QRect& area, const QString& caption) {
    if (caption != bounds_caption_ || area != bounds_area_ || font() != bounds_font_ ||
        caption_bounds_.isNull()) {
        const QFontMetrics metrics(font());
        // Glyphs may reach a little beyond their advances (bearings, smoothing).
        const int reach = metrics.height() / 4 + 2;
        caption_bounds_ = metrics.boundingRect(area, Caption_Flags, caption)
                              .adjusted(-reach, -reach, reach, reach);
        bounds_caption_ = caption;
        bounds_area_ = area;
        bounds_font_ = font();
    }
    return caption_bounds_;
}

QRect Command_Button::Caption_Area() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The caption takes the button's whole height, as the system's own buttons give it: two
    // lines of the window's font fill a button of the window's fixed height, more than the style
    // leaves inside its margins.
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    return QRect(contents.left(), 0, contents.width(), height());
}

void Command_Button::paintEvent(QPaintEvent* event) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect area = Caption_Area();
    // A part repainted away from the caption (a column of the picture beneath, as an analysis
    // draws it) skips laying the caption out, which costs far more than the rest.
    if (!event->region().intersects(Caption_Bounds(area, caption))) return;
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(area, Caption_Flags, caption);
}

}  // namespace miravel
