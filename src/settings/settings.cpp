// Loading the four settings at start-up and saving them at shut-down.

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <array>
#include <new>

#include "common/error_box.h"
#include "common/program_folder.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "settings/ini_functions.h"

namespace miravel {

namespace {

constexpr std::array<const char*, 4> Keys = {"Check_licence", "InitDir", "Check_Analysis_File",
                                             "Check_All_Files"};

// The four values as the window holds them, in the keys' order, as the file spells them: the
// folder in the system's own form (back slashes on Windows), as a user reading the file writes it.
// Loading reads either form: the system's own, or "/" as earlier versions wrote it.
std::array<QString, 4> Window_Values(const Main_Form& form) {
    return {QString::number(Check_Value(form.Check_licence)),
            QDir::toNativeSeparators(form.CommonDialog_File.InitDir),
            QString::number(Check_Value(form.Check_Analysis_File)),
            QString::number(Check_Value(form.Check_All_Files))};
}

// The file the settings are read from: the settings file, or, while it does not exist yet (the
// settings have moved to the user's folder), the one the program's folder still holds.
QString Settings_Source(const QString& file) {
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) return file;
    const QString beside_program = In_Program_Folder(QStringLiteral("Settings.ini"));
    if (QFileInfo(beside_program).absoluteFilePath() != QFileInfo(file).absoluteFilePath() &&
        QFileInfo(beside_program).isFile())
        return beside_program;
    return file;
}

}  // namespace

void Settings(std::int16_t mode, Main_Form& form) {
    const Trap trap("Settings");
    Loaded_Settings& loaded = form.Settings_Loaded;
    try {
        const QString& file = INI_Functions::Settings_Path;
        const QString section = QStringLiteral("Program_Settings");
        const QString source = Settings_Source(file);
        auto key = [&](const char* name) {
            return Read_Ini(source, section, QString::fromLatin1(name));
        };
        if (mode == 0) {
            loaded = {};
            // A folder or a FIFO in the file's place counts as no file.
            if (!QFileInfo(source).isFile()) return;
            loaded.source = source;
            Set_Check_Value(form.Check_licence, Integer_Value(key("Check_licence")));
            loaded.count = 1;
            form.CommonDialog_File.InitDir = QDir::fromNativeSeparators(key("InitDir"));
            loaded.count = 2;
            Set_Check_Value(form.Check_Analysis_File, Integer_Value(key("Check_Analysis_File")));
            loaded.count = 3;
            Set_Check_Value(form.Check_All_Files, Integer_Value(key("Check_All_Files")));
            loaded.count = 4;
        } else if (mode == 1) {
            const std::array<QString, 4> values = Window_Values(form);
            for (std::size_t k = 0; k < Keys.size(); ++k) {
                QString value = values[k];
                // A key that loading never reached keeps what the file holds, unless the user
                // has changed that setting since.
                if (int(k) >= loaded.count && value == loaded.values[k] &&
                    !loaded.source.isEmpty()) {
                    const QString stored =
                        Read_Ini(loaded.source, section, QString::fromLatin1(Keys[k]));
                    if (!stored.isEmpty()) value = stored;
                }
                Write_Ini(file, section, QString::fromLatin1(Keys[k]), value);
            }
        }
    } catch (const Miravel_Error& error) {
        trap.Report(form.seam(), &form, error);
    } catch (const std::bad_alloc&) {
        // A settings file of many megabytes in little memory: out of memory, not the end.
        trap.Report(form.seam(), &form, Miravel_Error(Err_Out_Of_Memory));
    }
    if (mode == 0) loaded.values = Window_Values(form);
}

}  // namespace miravel
