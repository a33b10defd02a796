#pragma once

#include <QUrl>

namespace miravel {

/// True only for a well-formed http or https address with a host: the only kind of address the
/// program ever hands to the desktop.
bool Is_Web_Address(const QUrl& address);

}  // namespace miravel
