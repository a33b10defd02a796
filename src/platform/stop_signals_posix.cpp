#include <signal.h>
#include <unistd.h>

#include "platform/stop_signals.h"

namespace miravel::platform {

namespace {

std::atomic<bool>* Stop_Flag = nullptr;
// The signal that asked for the stop, 0 before one came.
volatile sig_atomic_t Stop_Signal = 0;
static_assert(std::atomic<bool>::is_always_lock_free);

// The signal's own default action, at once: the process ends by it.
void End_By(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // Not reached unless the signal could not end the process.
    ::_exit(128 + signal_number);
}

extern "C" void On_Stop_Signal(int signal_number) {
    if (Stop_Signal == 0) Stop_Signal = signal_number;
    // A second interrupt does not wait for the files being measured.
    if (Stop_Flag->exchange(true)) End_By(signal_number);
}

}  // namespace

void Stop_On_Interrupt(std::atomic<bool>& stop) {
    Stop_Flag = &stop;
    struct sigaction action {};
    action.sa_handler = On_Stop_Signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction before {};
        // A shell starts the background jobs of a script with SIGINT ignored, so that Ctrl+C
        // at the terminal reaches only the job in the foreground.
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void End_If_Stopped() {
    if (Stop_Flag == nullptr || !Stop_Flag->load()) return;
    const int signal_number = Stop_Signal;
    if (signal_number != 0) End_By(signal_number);
}

}  // namespace miravel::platform
