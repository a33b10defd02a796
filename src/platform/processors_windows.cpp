/*
 * Asks the system for its logical processor count and never returns less than one.
 */
#include <windows.h>

#include <algorithm>

#include "platform/processors.h"

namespace miravel::platform {

int Processor_Count() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return std::max(1, int(info.dwNumberOfProcessors));
}

}  // namespace miravel::platform
