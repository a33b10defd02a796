/*
 * Asks Windows for the user's decimal separator and returns it as UTF-8.
 */
#include <windows.h>

#include "platform/decimal_point.h"
#include "platform/windows_text.h"

namespace miravel::platform {

std::string Decimal_Point() {
    wchar_t point[16] = {};
    const int length = ::GetLocaleInfoW(::GetUserDefaultLCID(), LOCALE_SDECIMAL, point, 16);
    // The length includes the closing null: 0 is a failure, 1 an empty text.
    if (length <= 1) return ".";
    return To_Wtf8(point, std::size_t(length - 1));
}

}  // namespace miravel::platform
