#include "platform/console.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/errors.h"
#include "platform/command_line_windows.h"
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

namespace {

// The words of a command line after the program's name, each with whether a * or ? stood
// outside double quotes, by CommandLineToArgvW's rules: the program's name ends at the first
// blank, or at the quote closing the one it starts with; 2n backslashes before a quote are n and
// the quote opens or closes a quoted stretch, 2n+1 are n and a quote; inside a quoted stretch a
// doubled quote is one quote, and a third one after them closes the stretch.
std::vector<std::pair<std::wstring, bool>> Quoted_Words(const wchar_t* line) {
    std::vector<std::pair<std::wstring, bool>> words;
    const wchar_t* s = line;
    if (*s == L'"') {
        ++s;
        while (*s != 0 && *s++ != L'"') {
        }
    } else {
        while (*s != 0 && *s != L' ' && *s != L'\t') ++s;
    }
    while (*s == L' ' || *s == L'\t') ++s;
    if (*s == 0) return words;
    words.emplace_back();
    int quotes = 0;
    std::size_t backslashes = 0;
    while (*s != 0) {
        std::wstring& word = words.back().first;
        if ((*s == L' ' || *s == L'\t') && quotes == 0) {
            while (*s == L' ' || *s == L'\t') ++s;
            if (*s != 0) words.emplace_back();
            backslashes = 0;
        } else if (*s == L'\\') {
            word += *s++;
            ++backslashes;
        } else if (*s == L'"') {
            word.resize(word.size() - backslashes / 2);
            if (backslashes % 2 == 0) {
                ++quotes;
            } else {
                word.back() = L'"';
            }
            ++s;
            backslashes = 0;
            while (*s == L'"') {
                if (++quotes == 3) {
                    word += L'"';
                    quotes = 0;
                }
                ++s;
            }
            if (quotes == 2) quotes = 0;
        } else {
            if ((*s == L'*' || *s == L'?') && quotes == 0) words.back().second = true;
            word += *s++;
            backslashes = 0;
        }
    }
    return words;
}

}  // namespace

Command_Line_Words Split_Command_Line(const wchar_t* command_line) {
    Command_Line_Words split;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(command_line, &count);
    for (int i = 1; wide != nullptr && i < count; ++i)
        split.words.push_back(To_Wtf8(wide[i], wcslen(wide[i])));
    const auto quoted = Quoted_Words(command_line);
    const bool same = wide != nullptr && quoted.size() + 1 == std::size_t(count) &&
                      std::equal(quoted.begin(), quoted.end(), wide + 1,
                                 [](const auto& word, const wchar_t* its) { return word.first == its; });
    for (std::size_t i = 0; i < split.words.size(); ++i) split.wildcards.push_back(same && quoted[i].second);
    ::LocalFree(wide);
    return split;
}

// The ANSI argv would have turned every character outside the code page into "?".
std::vector<std::string> Command_Line_Arguments(int, char**) {
    return Split_Command_Line(::GetCommandLineW()).words;
}

std::vector<bool> Wildcard_Arguments(int, char**) {
    return Split_Command_Line(::GetCommandLineW()).wildcards;
}

std::vector<std::string> Wildcard_Matches(const std::string& word) {
    // The folder part as typed: up to the last separator, or a drive's colon ("C:*.jpg").
    const std::size_t cut = word.find_last_of("\\/:");
    const std::string folder = cut == std::string::npos ? std::string() : word.substr(0, cut + 1);
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW(From_Wtf8(word).c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring_view name(found.cFileName);
            if (name != L"." && name != L"..") names.push_back(folder + To_Wtf8(name.data(), name.size()));
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    if (names.empty()) names.push_back(word);
    return names;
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
