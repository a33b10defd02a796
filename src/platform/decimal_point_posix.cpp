/*
 * Takes the locale name from the first of three environment variables that is not empty; one set
 * to nothing counts as unset.
 */
#include <cstdlib>

#include "platform/decimal_point.h"

namespace miravel::platform {

namespace {

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string Decimal_Point() {
    std::string_view name = Variable("LC_ALL");
    if (name.empty()) name = Variable("LC_NUMERIC");
    if (name.empty()) name = Variable("LANG");
    return Decimal_Point_Of(name);
}

}  // namespace miravel::platform
