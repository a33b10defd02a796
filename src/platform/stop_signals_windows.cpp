#include "platform/stop_signals.h"

#include <windows.h>

namespace miravel::platform {

namespace {

std::atomic<bool>* Stop_Flag = nullptr;

// What the system's own handler ends a console program with on Ctrl+C or Ctrl+Break; cmd.exe
// then asks whether to end the batch file that ran it.
constexpr UINT Control_C_Exit = 0xC000013AU;

// Runs on a thread of its own that the system starts for the event. A console started with
// Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP, start /b) never sends CTRL_C_EVENT here.
BOOL WINAPI On_Console_Event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // A second interrupt does not wait for the files being measured.
            if (Stop_Flag->exchange(true)) ::ExitProcess(Control_C_Exit);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void Stop_On_Interrupt(std::atomic<bool>& stop) {
    Stop_Flag = &stop;
    ::SetConsoleCtrlHandler(On_Console_Event, TRUE);
}

void End_If_Stopped() {
    if (Stop_Flag != nullptr && Stop_Flag->load()) ::ExitProcess(Control_C_Exit);
}

}  // namespace miravel::platform
