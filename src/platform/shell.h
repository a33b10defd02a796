#pragma once
// Opening a document or a web address in the desktop's application for it.

#include <QUrl>
#include <functional>

namespace miravel::platform {

/// Asks the desktop to open a local document or a web address. The target is handed over as
/// one argument of its own, never through a command shell. When the desktop reports that it
/// could not open it, `on_failure` gets a status: 2 when the file does not exist, another
/// non-zero number when no application could open it. It may run after this has returned.
void Open_In_Desktop(const QUrl& target, const std::function<void(int status)>& on_failure = {});

}  // namespace miravel::platform
