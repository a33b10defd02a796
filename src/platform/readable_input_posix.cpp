/*
 * Reads a file descriptor with blocking system calls: the constructor picks it, Read_Some drains
 * it chunk by chunk, and the destructor closes it if owned.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.h"
#include "platform/readable_input.h"
#include "platform/system_errors.h"

namespace miravel::platform {

Readable_Input::Readable_Input(const std::string& native_name, Mode mode, std::source_location where)
    : handle_(STDIN_FILENO), owned_(false), mode_(mode) {
    if (native_name == "-") return;
    int fd = -1;
    // Opening a FIFO waits for its writer; an interrupt in the meantime is the caller's to see.
    do fd = ::open(native_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Miravel_Error(Error_From_Errno(errno), where);
    handle_ = fd;
    owned_ = true;
}

Readable_Input::~Readable_Input() {
    // Standard input, taken for "-", stays open for the rest of the process.
    if (owned_) ::close(int(handle_));
}

std::string Readable_Input::Read_Some(std::source_location where) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(int(handle_), buffer, sizeof buffer);
        // A short read is returned at once: 10 bytes give 10, and 0, the end, gives the empty
        // string.
        if (got >= 0) return std::string(buffer, std::size_t(got));
        if (errno != EINTR) throw Miravel_Error(Error_From_Errno(errno), where);
    }
}

}  // namespace miravel::platform
