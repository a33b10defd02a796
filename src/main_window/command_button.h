#pragma once
// A command button whose caption wraps onto further lines when it is wider than the button.

#include <QFont>
#include <QPushButton>
#include <QRect>
#include <QString>

namespace miravel {

class Command_Button : public QPushButton {
    Q_OBJECT
  public:
    Command_Button(const QString& caption, QWidget* parent);

    /// The rectangle the caption is laid out and clipped in: the style's width, the button's
    /// whole height.
    QRect Caption_Area() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Where the caption's text may draw within `area`, kept while caption, area and font stay.
    QRect Caption_Bounds(const QRect& area, const QString& caption);

    QString bounds_caption_;
    QRect bounds_area_;
    QFont bounds_font_;
    QRect caption_bounds_;
};

}  // namespace miravel
