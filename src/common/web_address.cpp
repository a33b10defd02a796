/*
 * Checks a parsed address before it is opened; one carrying a user name or password is refused
 * whatever its host.
 */
#include "common/web_address.h"

namespace miravel {

bool Is_Web_Address(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    return address.isValid() && !address.host().isEmpty() && address.userInfo().isEmpty() &&
           (scheme == u"http" || scheme == u"https");
}

}  // namespace miravel
