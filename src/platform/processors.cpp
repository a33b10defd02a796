/*
 * Estimates how many processors other work leaves free, and reads the runnable-thread count out of
 * load-average text.
 */
#include <algorithm>
#include <charconv>

#include "platform/processors.h"

namespace miravel::platform {

int Free_Processors(int own) {
    const int processors = Processor_Count();
    const int runnable = Runnable_Threads();
    if (runnable < 0) return processors;
    // With 8 processors, 5 runnable threads and `own` 2, the 3 others leave 5.
    const int others = std::max(0, runnable - std::max(own, 1));
    return std::clamp(processors - others, 1, processors);
}

int Runnable_Of_Load_Average(std::string_view text) {
    // Three load averages, then running/total.
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        at = text.find(' ', at);
        if (at == std::string_view::npos) return -1;
        at = text.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return -1;
    }
    int runnable = -1;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + at, end, runnable);
    // The count must end at a slash: "3/271" gives 3, a bare "3" gives -1.
    if (error != std::errc() || stop == end || *stop != '/' || runnable < 0) return -1;
    return runnable;
}

}  // namespace miravel::platform
