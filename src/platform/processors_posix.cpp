#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/processors.h"

namespace miravel::platform {

int Processor_Count() {
    // Machines with more processors than one set holds need a larger set.
    for (std::size_t sets = 1; sets <= 64; sets *= 2) {
        std::vector<cpu_set_t> mask(sets);
        if (::sched_getaffinity(0, sets * sizeof(cpu_set_t), mask.data()) == 0)
            return std::max(1, CPU_COUNT_S(sets * sizeof(cpu_set_t), mask.data()));
    }
    return std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace miravel::platform
