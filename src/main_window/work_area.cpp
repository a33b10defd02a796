#include "main_window/work_area.h"

#include <QEvent>
#include <QWidget>

#include "main_window/main_form.h"
#include "main_window/work_area_rule.h"
#include "platform/seam.h"

namespace miravel {

Position_Keeper::Position_Keeper(QWidget& window, const QRect& frame)
    : QObject(&window), window_(window), frame_(frame) {
    setObjectName(QStringLiteral("Position_Keeper"));
    window_.installEventFilter(this);
    Place();
}

void Position_Keeper::Set_Frame(const QRect& frame) {
    frame_ = frame;
    refusals_ = 0;
    Place();
}

void Position_Keeper::Place() {
    if (placing_) return;
    placing_ = true;
    // The frame's thickness is known only once the window manager has framed the window.
    const QRect outer = window_.frameGeometry();
    const QRect inner = window_.geometry();
    const QSize frame_size = outer.size() - inner.size();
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
    if (auto* keeper = findChild<Position_Keeper*>(QString(), Qt::FindDirectChildrenOnly))
        keeper->Set_Frame(frame);
    else
        new Position_Keeper(*this, frame);
}

}  // namespace miravel
