// PLACEHOLDER until the settings land.
#include "settings/ini_functions.h"

namespace miravel {

QString INI_Functions::Settings_Path;

QString Read_Ini(const QString&, const QString&, const QString&) { return {}; }
void Write_Ini(const QString&, const QString&, const QString&, const QString&) {}

}  // namespace miravel
