#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/errors.h"
#include "platform/console.h"
#include "platform/system_errors.h"

namespace miravel::platform {

namespace {

int Descriptor(Stream stream) { return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

std::vector<std::string> Command_Line_Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::vector<bool> Wildcard_Arguments(int argc, char**) {
    return std::vector<bool>(argc > 1 ? std::size_t(argc - 1) : 0, false);
}

std::vector<std::string> Wildcard_Matches(const std::string& word) { return {word}; }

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

namespace {

// A terminal that cannot erase to the line's end (TERM=dumb, as Emacs's shell and some IDEs'
// consoles are) shows the escape as it is.
bool Can_Erase() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// The characters of UTF-8 text: each byte that starts one.
std::size_t Characters(std::string_view text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The width of the progress line shown now, for drawing over it with spaces.
std::mutex Progress_Mutex;
std::size_t Progress_Width = 0;

}  // namespace

void Show_Progress(std::string_view text) {
    std::string line = "\r";
    line.append(text);
    if (Can_Erase()) {
        line.append("\033[K");
    } else {
        const std::size_t width = Characters(text);
        const std::lock_guard lock(Progress_Mutex);
        if (Progress_Width > width) line.append(Progress_Width - width, ' ');
        Progress_Width = std::max(Progress_Width, width);
    }
    Write_All(Stream::Error, line);
}

void Erase_Progress() {
    if (Can_Erase()) {
        Write_All(Stream::Error, "\r\033[K");
        return;
    }
    const std::lock_guard lock(Progress_Mutex);
    if (Progress_Width > 0) {
        // Built in place: GCC 12 at -O3 takes "\r" + spaces + "\r" for an overlapping copy.
        std::string blank(Progress_Width + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        Write_All(Stream::Error, blank);
    }
    Progress_Width = 0;
}

}  // namespace miravel::platform
