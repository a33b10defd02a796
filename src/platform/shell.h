#pragma once
// Opening a document or a web address in the desktop's application for it.

#include <QUrl>

namespace miravel::platform {

/// Asks the desktop to open a local document or a web address. The target is handed over as
/// one argument of its own, never through a command shell; the result is not examined.
void Open_In_Desktop(const QUrl& target);

}  // namespace miravel::platform
