#pragma once
// Whether the user may write in a folder, and the user's own folder for the program's files.

#include <QString>

namespace miravel::platform {

/// True when the user may create files in the folder.
bool User_Can_Write(const QString& folder);

/// Where the program keeps the files it writes when its own folder is closed to the user: the
/// user's configuration folder (an absolute XDG_CONFIG_HOME, else ~/.config) here, the application-data folder (APPDATA)
/// on Windows, each with "/Miravel" appended. Not created.
QString User_Program_Folder();

}  // namespace miravel::platform
