#include "platform/readable_input.h"

#include <windows.h>

#include <iterator>
#include <string>

#include "common/errors.h"
#include "platform/windows_text.h"

namespace miravel::platform {

namespace {

// A console window, not a file, a pipe or the NUL device.
bool Is_Console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

[[noreturn]] void Fail(DWORD code, std::source_location where) {
    throw Miravel_Error(Error_From_Windows(code), where);
}

}  // namespace

Readable_Input::Readable_Input(const std::string& native_name, Mode mode, std::source_location where)
    : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)), owned_(false), mode_(mode) {
    if (native_name == "-") {
        const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            throw Miravel_Error(Err_Path_File_Access, where);
        handle_ = reinterpret_cast<std::intptr_t>(handle);
        return;
    }
    // Pipes (\\.\pipe\...), devices and files alike.
    const HANDLE handle = ::CreateFileW(System_Path(native_name).c_str(), GENERIC_READ, Share_All,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(::GetLastError(), where);
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    owned_ = true;
}

Readable_Input::~Readable_Input() {
    if (owned_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::string Readable_Input::Read_Some(std::source_location where) {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (mode_ == Mode::As_Text && Is_Console(handle)) {
        // Typed names come as UTF-16, so that none is cut to the code page.
        while (!ended_) {
            wchar_t buffer[4096];
            DWORD got = 0;
            if (!::ReadConsoleW(handle, buffer, DWORD(std::size(buffer)), &got, nullptr))
                Fail(::GetLastError(), where);
            // Nothing read: the end, or Ctrl+C (whose handler asks the run to stop).
            if (got == 0) ended_ = true;
            std::wstring text;
            if (pending_high_ != 0) text += pending_high_;
            pending_high_ = 0;
            for (DWORD i = 0; i < got && !ended_; ++i) {
                const wchar_t c = buffer[i];
                if (at_line_start_ && c == L'\x1A') {
                    ended_ = true;
                    break;
                }
                // The console ends each typed line with CR LF; no Windows name holds a CR.
                if (c != L'\r') text += c;
                at_line_start_ = c == L'\n';
            }
            // A pair split between two reads is joined in the next.
            if (!ended_ && !text.empty() && text.back() >= 0xD800 && text.back() < 0xDC00) {
                pending_high_ = text.back();
                text.pop_back();
            }
            if (!text.empty()) return To_Wtf8(text.data(), text.size());
        }
        return {};
    }
    for (;;) {
        char buffer[65536];
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD failure = ::GetLastError();
            // The writer of the pipe has gone: the input is at its end.
            if (failure == ERROR_BROKEN_PIPE) return {};
            Fail(failure, where);
        }
        if (got == 0) return {};
        std::string bytes(buffer, got);
        // Lines written on Windows end with CR LF, and no Windows name holds a CR.
        if (mode_ == Mode::As_Text) std::erase(bytes, '\r');
        if (!bytes.empty()) return bytes;
    }
}

}  // namespace miravel::platform
