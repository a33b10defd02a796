#include "main_window/work_area.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "main_window/main_form.h"
#include "main_window/work_area_rule.h"
#include "platform/native_frame.h"
#include "platform/seam.h"

namespace miravel {

Position_Keeper::Position_Keeper(QWidget& window, const QRect& frame,
                                 const std::optional<QRect>& native)
    : QObject(&window), window_(window), frame_(frame), native_frame_(native) {
    setObjectName(QStringLiteral("Position_Keeper"));
    window_.installEventFilter(this);
    Place();
}

void Position_Keeper::Set_Frame(const QRect& frame, const std::optional<QRect>& native) {
    frame_ = frame;
    native_frame_ = native;
    native_attempts_ = 0;
    native_waits_ = 0;
    refusals_ = 0;
    Place();
}

void Position_Keeper::Place() {
    if (placing_) return;
    // Placed in the screen's own pixels already: Qt's view of it, rounded to its scaled pixels,
    // is not put back.
    if (native_frame_ && platform::Native_Frame_Is(window_, *native_frame_)) return;
    placing_ = true;
    // The frame's thickness is known only once the window manager has framed the window.
    const QRect outer = window_.frameGeometry();
    const QRect inner = window_.geometry();
    // (Qt may tell a frame smaller than the window for a moment while a scaled window is framed.)
    const QSize frame_size = (outer.size() - inner.size()).expandedTo(QSize(0, 0));
    const QSize client = (frame_.size() - frame_size).expandedTo(QSize(1, 1));
    if (window_.size() != client || window_.minimumSize() != client ||
        window_.maximumSize() != client)
        window_.setFixedSize(client);
    // A top-level window's position is that of its frame.
    const QPoint at = window_.pos();
    if (at != frame_.topLeft()) {
        // A window manager that keeps putting the window at one place wins after a few
        // rounds, rather than the two of them moving it back and forth for ever.
        refusals_ = at == refused_at_ ? refusals_ + 1 : 0;
        refused_at_ = at;
        if (refusals_ < 3) window_.move(frame_.topLeft());
    }
    // A window manager that will not take the exact frame keeps Qt's nearest one.
    if (native_frame_ && native_attempts_ < 3) {
        if (platform::Place_Native_Frame(window_, *native_frame_)) {
            ++native_attempts_;
        } else if (window_.isVisible() && native_waits_ < 100) {
            // Not framed yet: the frame's thickness comes with no event of Qt's, so the
            // window is placed again a little later (for 5 seconds at most).
            ++native_waits_;
            QTimer::singleShot(50, this, [this] { Place(); });
        }
    }
    placing_ = false;
}

bool Position_Keeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
                Place();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void Main_Form::Fit_To_Work_Area() {
    const Screen_Metrics screen = seam().Screen();
    const QRect frame = Work_Area_Frame(screen, frameGeometry(), seam().Taskbar());
    std::optional<QRect> native;
    if (const std::optional<platform::Native_Screen> own = platform::Native_Screen_Of(*this))
        native = Frame_In_Screen_Pixels(frame, screen.geometry, screen.available, own->geometry,
                                        own->available, devicePixelRatioF());
    if (auto* keeper = findChild<Position_Keeper*>(QString(), Qt::FindDirectChildrenOnly))
        keeper->Set_Frame(frame, native);
    else
        new Position_Keeper(*this, frame, native);
}

}  // namespace miravel
