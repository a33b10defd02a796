/*
 * Writes a line straight to standard error, giving up silently when a write fails.
 */
#include "platform/error_stream.h"

#include <unistd.h>

#include <cerrno>

namespace miravel::platform {

void Write_Error_Line(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        // A write may take only part; the rest goes next turn.
        line.remove_prefix(std::size_t(written));
    }
}

void Keep_Qt_Messages_For_Developers() {}

}  // namespace miravel::platform
