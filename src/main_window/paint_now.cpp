#include "main_window/paint_now.h"

#include <QBackingStore>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <QWindow>

namespace miravel {

bool Paint_Now(QWidget& widget) {
    QWidget* const window = widget.window();
    QWindow* const handle = window->windowHandle();
    QBackingStore* const store = window->backingStore();
    if (!widget.isVisible() || !handle || !handle->isExposed() || !store) return false;
    QPaintDevice* const device = store->paintDevice();
    if (!device) return false;
    // Only what shows: the parts its frame clips away or other controls cover stay as they are.
    const QRegion shown = widget.visibleRegion();
    if (shown.isEmpty()) return true;
    const QPoint at = widget.mapTo(window, QPoint());
    {
        QPainter painter(device);
        widget.render(&painter, at, shown);
    }
    store->flush(shown.translated(at), handle);
    return true;
}

}  // namespace miravel
