#pragma once
// The Windows command line as the program's words: shared by the console's Windows side and
// its tests.

#include <string>
#include <vector>

namespace miravel::platform {

/// The words after the program's name, as CommandLineToArgvW splits them (WTF-8, see files.h),
/// and for each whether a * or ? in it stands outside double quotes.
struct Command_Line_Words {
    std::vector<std::string> words;
    std::vector<bool> wildcards;
};

/// Splits a raw command line (GetCommandLineW's). Where the quotes cannot be followed to the
/// same words as CommandLineToArgvW's, no word has wildcards: the words are then taken as typed.
Command_Line_Words Split_Command_Line(const wchar_t* command_line);

}  // namespace miravel::platform
