#pragma once
// What the tests expect of the system they run on, where Windows and Linux differ: the line end
// of a text file the program makes anew, and the variable that names the temporary folder.

namespace miravel::test {

/// The line end of a settings file the program creates: Windows' CR LF.
inline constexpr char New_File_Line_End[] = "\r\n";

/// The environment variable GetTempPath, and so QDir::tempPath(), takes first.
inline constexpr char Temporary_Folder_Variable[] = "TMP";

}  // namespace miravel::test
