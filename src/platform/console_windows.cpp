#include "platform/console.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "common/errors.h"
#include "platform/windows_text.h"

namespace miravel::platform {

namespace {

HANDLE Handle_Of(Stream stream) {
    return ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// A console window, not a file, a pipe or the NUL device (which _isatty also calls a terminal).
bool Is_Console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// The width, in characters, of the progress line shown now; guarded because the line is drawn
// from one thread but cleared from another.
std::mutex Progress_Mutex;
std::size_t Progress_Width = 0;

int Write_Wide(HANDLE handle, const std::wstring& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD asked = DWORD(std::min<std::size_t>(text.size() - done, 8192));
        if (!::WriteConsoleW(handle, text.data() + done, asked, &written, nullptr) || written == 0)
            return Error_From_Windows(::GetLastError());
        done += written;
    }
    return 0;
}

}  // namespace

std::vector<std::string> Command_Line_Arguments(int, char**) {
    // The ANSI argv would have turned every character outside the code page into "?".
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(To_Wtf8(wide[i], wcslen(wide[i])));
    ::LocalFree(wide);
    return args;
}

bool Is_Terminal(Stream stream) { return Is_Console(Handle_Of(stream)); }

// UTF-8 in files and pipes, whatever the code page: every file name survives, and the output is
// byte for byte what the program gives on Linux. A console gets the text as UTF-16.
int Write_All(Stream stream, std::string_view bytes) {
    const HANDLE handle = Handle_Of(stream);
    if (Is_Console(handle)) {
        std::wstring text = From_Wtf8(bytes);
        // The console moves to the next row on "\n" alone; "\r\n" would be the same.
        return Write_Wide(handle, text);
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Error_From_Windows(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD asked = DWORD(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        if (!::WriteFile(handle, bytes.data() + done, asked, &written, nullptr)) {
            const DWORD failure = ::GetLastError();
            // The reader of the pipe has gone.
            if (failure == ERROR_BROKEN_PIPE || failure == ERROR_NO_DATA) return Output_Closed;
            return Error_From_Windows(failure);
        }
        done += written;
    }
    return 0;
}

// The console of Windows before 10 knows no escape codes: the line is drawn over with spaces.
void Show_Progress(std::string_view text) {
    const HANDLE handle = Handle_Of(Stream::Error);
    const std::wstring line = From_Wtf8(text);
    const std::lock_guard lock(Progress_Mutex);
    std::wstring drawn = L"\r" + line;
    if (Progress_Width > line.size()) drawn += std::wstring(Progress_Width - line.size(), L' ');
    Progress_Width = std::max(Progress_Width, line.size());
    if (Is_Console(handle)) Write_Wide(handle, drawn);
}

void Erase_Progress() {
    const HANDLE handle = Handle_Of(Stream::Error);
    const std::lock_guard lock(Progress_Mutex);
    if (Is_Console(handle) && Progress_Width > 0)
        Write_Wide(handle, L"\r" + std::wstring(Progress_Width, L' ') + L"\r");
    Progress_Width = 0;
}

}  // namespace miravel::platform
