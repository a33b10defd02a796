#pragma once
// INI_Functions: the settings file's reader and writer, and the settings' loading and saving.

#include <QString>
#include <cstdint>

namespace miravel {

class Main_Form;

struct INI_Functions {
    /// The settings file: the program's folder & "/Settings.ini"; set at start-up.
    static QString Settings_Path;
};

/// The key's whole value, or "" when the file, the section or the key is missing.
QString Read_Ini(const QString& file, const QString& section, const QString& key);
/// Writes or replaces the key, creating the file and the section when needed. Failures are
/// silent.
void Write_Ini(const QString& file, const QString& section, const QString& key,
               const QString& value);

/// Mode 0 loads the four settings into the window, mode 1 saves them; other modes do nothing.
void Settings(std::int16_t mode, Main_Form& form);

}  // namespace miravel
