#pragma once
// Where the program finds its own files.

#include <QString>

namespace miravel {

/// The folder that holds the program file (the executable's folder). Tests may override it.
QString Program_Folder();
/// Folder & "/" & name.
QString In_Program_Folder(const QString& name);
/// Where the program reads and writes its own files (Settings.ini, Log.txt): the program's
/// folder when it is not one of the system's (under /usr) and the user may write there,
/// otherwise $XDG_CONFIG_HOME/Miravel (created).
QString Writable_Program_Folder();
/// Points the program at another folder (tests; an empty text restores the real one).
void Set_Program_Folder_For_Tests(const QString& folder);

}  // namespace miravel
