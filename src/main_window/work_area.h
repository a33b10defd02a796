#pragma once
// Holding the main window at the place the work-area fitting gave it.

#include <QObject>
#include <QRect>
#include <optional>

class QWidget;

namespace miravel {

/// Keeps a window's frame on one rectangle: whenever the window is shown or moved (by the
/// user or the window manager), it is put back, frame included.
class Position_Keeper : public QObject {
    Q_OBJECT
  public:
    Position_Keeper(QWidget& window, const QRect& frame,
                    const std::optional<QRect>& native = std::nullopt);

    /// The rectangle the window's frame is held on, in screen pixels.
    QRect Frame() const { return frame_; }
    /// `native`: the same rectangle in the screen's own pixels, where Qt's scaling cannot hit
    /// it exactly and the window is placed in them (see platform/native_frame.h).
    void Set_Frame(const QRect& frame, const std::optional<QRect>& native = std::nullopt);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Place();

    QWidget& window_;
    QRect frame_;
    std::optional<QRect> native_frame_;
    int native_attempts_ = 0;
    int native_waits_ = 0;
    bool placing_ = false;
    QPoint refused_at_;
    int refusals_ = 0;
};

}  // namespace miravel
