// Loading the four settings at start-up and saving them at shut-down.

#include <QCheckBox>
#include <QFileInfo>

#include "common/error_box.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "settings/ini_functions.h"

namespace miravel {

void Settings(std::int16_t mode, Main_Form& form) {
    const Trap trap("Settings");
    try {
        const QString& file = INI_Functions::Settings_Path;
        const QString section = QStringLiteral("Program_Settings");
        auto key = [&](const char* name) {
            return Read_Ini(file, section, QString::fromLatin1(name));
        };
        auto put = [&](const char* name, const QString& value) {
            Write_Ini(file, section, QString::fromLatin1(name), value);
        };
        if (mode == 0) {
            // A folder or a FIFO in the file's place counts as no file.
            if (!QFileInfo(file).isFile()) return;
            Set_Check_Value(form.Check_licence, Integer_Value(key("Check_licence")));
            form.CommonDialog_File.InitDir = key("InitDir");
            Set_Check_Value(form.Check_Analysis_File, Integer_Value(key("Check_Analysis_File")));
            Set_Check_Value(form.Check_All_Files, Integer_Value(key("Check_All_Files")));
        } else if (mode == 1) {
            put("Check_licence", QString::number(Check_Value(form.Check_licence)));
            put("InitDir", form.CommonDialog_File.InitDir);
            put("Check_Analysis_File", QString::number(Check_Value(form.Check_Analysis_File)));
            put("Check_All_Files", QString::number(Check_Value(form.Check_All_Files)));
        }
    } catch (const Miravel_Error& error) {
        trap.Report(form.seam(), &form, error);
    }
}

}  // namespace miravel
