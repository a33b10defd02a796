#pragma once
// The user's decimal point, as the window's Qt takes it from the system's regional settings.

#include <string>
#include <string_view>

namespace miravel::platform {

/// The decimal point of the user's locale, UTF-8 ("," for Russian): on Linux that of the
/// locale named by LC_ALL, else LC_NUMERIC, else LANG (as Qt's locales have it, so that no
/// generated system locale is needed); on Windows that of the regional settings.
std::string Decimal_Point();

/// The decimal point of a locale name such as "ru_RU.UTF-8" as Qt's locales have it; "." for
/// "C", "POSIX" and a name Qt does not know.
std::string Decimal_Point_Of(std::string_view locale_name);

}  // namespace miravel::platform
