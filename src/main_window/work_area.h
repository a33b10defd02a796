#pragma once
// Holding the main window at the place the work-area fitting gave it.

#include <QObject>
#include <QRect>

class QWidget;

namespace miravel {

/// Keeps a window's frame on one rectangle: whenever the window is shown or moved (by the
/// user or the window manager), it is put back, frame included.
class Position_Keeper : public QObject {
    Q_OBJECT
  public:
    Position_Keeper(QWidget& window, const QRect& frame);

    /// The rectangle the window's frame is held on, in screen pixels.
    QRect Frame() const { return frame_; }
    void Set_Frame(const QRect& frame);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Place();

    QWidget& window_;
    QRect frame_;
    bool placing_ = false;
    QPoint refused_at_;
    int refusals_ = 0;
};

}  // namespace miravel
