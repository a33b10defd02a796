#pragma once
// What the tests expect of the system they run on, where Windows and Linux differ: the line end
// of a text file the program makes anew, the variable that names the temporary folder,
// whether a file's name may hold a quote, and the folder separator of the system's own paths.

namespace miravel::test {

/// The line end of a settings file the program creates: Windows' CR LF.
inline constexpr char New_File_Line_End[] = "\r\n";

/// The environment variable GetTempPath, and so QDir::tempPath(), takes first.
inline constexpr char Temporary_Folder_Variable[] = "TMP";

/// Whether a file's name may hold a double quote: Windows refuses it, as it refuses * ? < > |.
inline constexpr bool File_Names_May_Hold_Quotes = false;

/// The folder separator of a path in the system's own form, as the settings file keeps it:
/// Windows' back slash.
inline constexpr char Folder_Separator = '\\';

}  // namespace miravel::test
