#include "platform/native_frame.h"

namespace miravel::platform {

// Windows places the window through Qt, in Qt's pixels.
std::optional<Native_Screen> Native_Screen_Of(QWidget&) { return std::nullopt; }

bool Place_Native_Frame(QWidget&, const QRect&) { return false; }

bool Native_Frame_Is(QWidget&, const QRect&) { return false; }

}  // namespace miravel::platform
