#pragma once
// What the tests expect of the system they run on, where Linux and Windows differ: the line end
// of a text file the program makes anew, the variable that names the temporary folder,
// whether a file's name may hold a quote, and the folder separator of the system's own paths.
// The Windows build takes windows/platform_expectations.h instead.

namespace miravel::test {

/// The line end of a settings file the program creates.
inline constexpr char New_File_Line_End[] = "\n";

/// The environment variable QDir::tempPath() takes the temporary folder from.
inline constexpr char Temporary_Folder_Variable[] = "TMPDIR";

/// Whether a file's name may hold a double quote.
inline constexpr bool File_Names_May_Hold_Quotes = true;

/// The folder separator of a path in the system's own form, as the settings file keeps it.
inline constexpr char Folder_Separator = '/';

}  // namespace miravel::test
