/*
 * Does nothing here, so callers need no platform check of their own.
 */
#include "platform/native_window.h"

namespace miravel::platform {

void Enable_Native_Window(QWidget&, bool) {}

}  // namespace miravel::platform
