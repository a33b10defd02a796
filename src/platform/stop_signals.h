#pragma once
// How miravel-measure is asked to stop (Ctrl+C, a request to end) and how it then ends: as the
// caller expects of a program it interrupted, not as one that chose to exit.

#include <atomic>

namespace miravel::platform {

/// From now on an interrupt or a request to end sets `stop`; a second one ends the program at
/// once, as the signal itself would. An interrupt that the program's starter told it to ignore
/// (a background job of a script) stays ignored. `stop` must live as long as the program.
void Stop_On_Interrupt(std::atomic<bool>& stop);

/// When a stop was asked for, ends the program the way the request does unhandled, now that
/// everything is written: on Linux by the signal itself, its default action restored (a shell
/// shows 130 for SIGINT, 143 for SIGTERM, and a loop around the program stops too); on Windows
/// with the status a console program ended by Ctrl+C has (STATUS_CONTROL_C_EXIT). Returns when
/// no stop was asked for.
void End_If_Stopped();

}  // namespace miravel::platform
