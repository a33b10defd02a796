#include "platform/error_stream.h"

#include <windows.h>

#include <QString>
#include <QtGlobal>
#include <string>

#include "platform/windows_text.h"

namespace miravel::platform {

namespace {

// A console, not a file or a pipe.
bool Is_Console(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

bool Is_Stream(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void Write_To(HANDLE handle, std::string_view line) {
    if (Is_Console(handle)) {
        // A console takes UTF-16; the code page would cut the Cyrillic of a box's text.
        const std::wstring text = From_Wtf8(line);
        DWORD written = 0;
        ::WriteConsoleW(handle, text.data(), DWORD(text.size()), &written, nullptr);
        return;
    }
    DWORD written = 0;
    ::WriteFile(handle, line.data(), DWORD(line.size()), &written, nullptr);
}

// The console of the program that started this one, once attached; null when it has none.
HANDLE Parent_Console() {
    static const HANDLE console = [] {
        if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return HANDLE(nullptr);
        const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        return output == INVALID_HANDLE_VALUE ? HANDLE(nullptr) : output;
    }();
    return console;
}

void To_Debugger(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString line = qFormatLogMessage(type, context, message) + QLatin1Char('\n');
    ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(line.utf16()));
    if (qEnvironmentVariableIntValue("QT_FORCE_STDERR_LOGGING") != 0)
        Write_Error_Line(line.toStdString());
}

}  // namespace

void Write_Error_Line(std::string_view line) {
    const HANDLE given = ::GetStdHandle(STD_ERROR_HANDLE);
    if (Is_Stream(given)) {
        Write_To(given, line);
    } else if (const HANDLE console = Parent_Console()) {
        Write_To(console, line);
    }
}

// A fatal message still ends the program: Qt aborts after the handler returns.
void Keep_Qt_Messages_For_Developers() { qInstallMessageHandler(To_Debugger); }

}  // namespace miravel::platform
