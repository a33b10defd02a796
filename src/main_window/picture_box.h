#pragma once
// A picture area: keeps a persistent image, paints it at its natural size and, when asked,
// sizes itself to it.

#include <QImage>
#include <QWidget>

namespace miravel {

class Picture_Box : public QWidget {
    Q_OBJECT
public:
    explicit Picture_Box(QWidget* parent = nullptr);

    /// The persistent image (Format_RGB32); null when the area holds no picture.
    const QImage& Image() const { return image_; }
    QImage& Image() { return image_; }

    /// Takes the picture; with auto-size on, the area takes the picture's size.
    void Load_Picture(QImage picture);
    /// Removes the picture (an empty picture), keeping the area's size.
    void Clear_Picture();
    /// Makes a blank persistent image of the area's size in its background colour.
    void Make_Canvas();
    /// Repaints the given part of the area now.
    void Refresh(const QRect& changed);

    void Set_Auto_Size(bool on) { auto_size_ = on; }
    QColor Background() const { return background_; }
    void Set_Background(QColor colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QColor background_;
    bool auto_size_ = false;
};

}  // namespace miravel
