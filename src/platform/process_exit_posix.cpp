#include "platform/process_exit.h"

namespace miravel::platform {

// The threads end with the process, wherever they are: nothing of theirs is waited for then.
bool Threads_End_Before_Exit() { return false; }

void End_Threads_At_Exit(void (*)()) {}

}  // namespace miravel::platform
