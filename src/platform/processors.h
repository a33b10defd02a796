#pragma once
// How many processors this process may run on.

namespace miravel::platform {

/// The processors this process may use (those of its affinity mask on Linux), at least 1.
int Processor_Count();

}  // namespace miravel::platform
