#pragma once
// What miravel-measure needs of its console: the arguments, the two output streams
// and the progress line drawn in place. The program's texts are UTF-8, which is what both
// streams carry on Linux and, from files and pipes, on Windows (a console gets UTF-16).

#include <string>
#include <string_view>
#include <vector>

namespace miravel::platform {

enum class Stream { Output, Error };

/// The arguments after the program's name, each as a native name (see files.h): a file name
/// need not be valid text.
std::vector<std::string> Command_Line_Arguments(int argc, char** argv);

/// For each of Command_Line_Arguments's words, whether a * or ? in it was typed outside double
/// quotes, so that it is a wildcard for the program to expand: cmd.exe and PowerShell hand them
/// on as typed (Windows). All false on Linux, where the shell has expanded them already.
std::vector<bool> Wildcard_Arguments(int argc, char** argv);

/// The names a path typed with wildcards stands for: the entries of its folder that its last
/// part matches (* any characters, ? one), "." and ".." never, each with the folder part as it was
/// typed, in the order the system lists them; the word alone when nothing matches, so that its
/// own error is the one reported. On Linux the word alone, as the shell left it.
std::vector<std::string> Wildcard_Matches(const std::string& word);

/// True when the stream goes to a terminal.
bool Is_Terminal(Stream stream);

/// What Write_All returns when the stream's reader has gone (a pipe closed at its other end).
inline constexpr int Output_Closed = -1;

/// Writes all of the bytes, so that each line leaves in one piece. 0 on success, Output_Closed,
/// or the program's error number of the failure.
int Write_All(Stream stream, std::string_view bytes);

/// Draws the progress line (UTF-8) in place on standard error (a terminal), over what it showed
/// before: erased to the line's end where the terminal can (not TERM=dumb), else drawn over with
/// spaces.
void Show_Progress(std::string_view text);
/// Erases the progress line, so that the next line starts on a clean row.
void Erase_Progress();

}  // namespace miravel::platform
