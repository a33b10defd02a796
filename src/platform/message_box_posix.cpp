#include "platform/message_box.h"

namespace miravel::platform {

void Init_Common_Controls() {}

// The desktops of Linux have no message box of the system's own: the program shows Qt's.
bool System_Message_Box(QWidget*, const QString&, const QString&) { return false; }

std::optional<QString> Answer_System_Message_Box() { return std::nullopt; }

}  // namespace miravel::platform
