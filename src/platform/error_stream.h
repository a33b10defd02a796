#pragma once
// The window program's standard error, and what becomes of Qt's own messages there. On Windows
// the window program is a GUI program with no console of its own: a line goes to the stream
// its starter gave it (a file or a pipe), else to the console of the program that started it
// (a command prompt), and nowhere when there is neither (started from the Start menu).

#include <string_view>

namespace miravel::platform {

/// Writes one line (UTF-8, with its line end) to the window program's standard error.
void Write_Error_Line(std::string_view line);

/// Qt's own warnings and notes are for the program's developers, not for its users: on Windows
/// they go to the debugger's output only (OutputDebugString), or also to standard error when
/// QT_FORCE_STDERR_LOGGING=1 asks for it as Qt's own rule has it; elsewhere they stay Qt's
/// (standard error, or the journal).
void Keep_Qt_Messages_For_Developers();

}  // namespace miravel::platform
