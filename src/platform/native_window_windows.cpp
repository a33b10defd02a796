/*
 * Passes the wanted state straight to the system for the widget's native handle.
 */
#include "platform/native_window.h"

#include <windows.h>

#include <QWidget>

namespace miravel::platform {

void Enable_Native_Window(QWidget& window, bool enabled) {
    ::EnableWindow(reinterpret_cast<HWND>(window.winId()), enabled ? TRUE : FALSE);
}

}  // namespace miravel::platform
