#pragma once
// Threads still running when the process ends. Windows ends them wherever they are, and only
// then runs the libraries' finalisers: one that waits on a lock such a thread held (the heap's,
// the thread library's) waits for ever under wine, and the process never ends. There the
// program's own threads are ended first; elsewhere they are left to the system.

namespace miravel::platform {

/// True where threads left running can keep the process from ending.
bool Threads_End_Before_Exit();

/// Where that is so, has `end` called as the process ends through exit() or a return from
/// main, before the system ends the threads that are left; nothing elsewhere. A program ending
/// by std::_Exit calls it first itself.
void End_Threads_At_Exit(void (*end)());

}  // namespace miravel::platform
