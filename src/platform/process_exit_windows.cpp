#include "platform/process_exit.h"

#include <cstdlib>

namespace miravel::platform {

bool Threads_End_Before_Exit() { return true; }

// The program's own exit handlers run before ExitProcess ends the other threads (the ones
// registered later run first, so `end` runs before the static objects made before it go).
void End_Threads_At_Exit(void (*end)()) { std::atexit(end); }

}  // namespace miravel::platform
