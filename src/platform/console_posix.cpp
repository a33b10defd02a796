#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.h"
#include "platform/console.h"
#include "platform/system_errors.h"

namespace miravel::platform {

namespace {

std::atomic<bool>* Stop_Flag = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void On_Stop_Signal(int) {
    // A second interrupt does not wait for the files being measured.
    if (Stop_Flag->exchange(true)) ::_exit(130);
}

int Descriptor(Stream stream) { return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

std::vector<std::string> Command_Line_Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

namespace {

// Holds off the stop signals while it lives, so that a wait can let them in atomically.
class Stop_Signals_Held {
  public:
    Stop_Signals_Held() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &stops, &before_);
    }
    ~Stop_Signals_Held() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    Stop_Signals_Held(const Stop_Signals_Held&) = delete;
    Stop_Signals_Held& operator=(const Stop_Signals_Held&) = delete;

    const sigset_t& Before() const { return before_; }

  private:
    sigset_t before_;
};

}  // namespace

std::string Read_Standard_Input() {
    std::string bytes;
    char buffer[65536];
    // A list typed on the terminal or coming from a pipe may never end: an interrupt ends the
    // wait for it (the caller sees the stop). The signals are let in only while waiting, so
    // that one arriving just before the wait still ends it.
    const Stop_Signals_Held held;
    for (;;) {
        if (Stop_Flag != nullptr && Stop_Flag->load()) return bytes;
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::ppoll(&ready, 1, nullptr, &held.Before()) < 0) {
            if (errno == EINTR) continue;
            throw Miravel_Error(Error_From_Errno(errno));
        }
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) return bytes;
        if (got > 0) {
            bytes.append(buffer, got);
        } else if (errno != EINTR) {
            throw Miravel_Error(Error_From_Errno(errno));
        }
    }
}

void Stop_On_Interrupt(std::atomic<bool>& stop) {
    Stop_Flag = &stop;
    struct sigaction action {};
    action.sa_handler = On_Stop_Signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Is_Terminal(Stream stream) { return ::isatty(Descriptor(stream)) == 1; }

int Write_All(Stream stream, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(Descriptor(stream), data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            // Only seen where SIGPIPE is ignored; otherwise the signal ends the program here.
            if (errno == EPIPE) return Output_Closed;
            return Error_From_Errno(errno);
        }
        data += written;
        left -= std::size_t(written);
    }
    return 0;
}

void Show_Progress(std::string_view text) {
    std::string line = "\r";
    line.append(text);
    line.append("\033[K");
    Write_All(Stream::Error, line);
}

void Erase_Progress() { Write_All(Stream::Error, "\r\033[K"); }

}  // namespace miravel::platform
