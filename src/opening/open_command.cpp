// The open command and showing one image.

#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <QFrame>

#include "common/error_box.h"
#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "main_window/picture_box.h"
#include "opening/picture_loader.h"
#include "opening/picture_prefetch.h"
#include "platform/seam.h"

namespace miravel {

namespace {

// The path without its last component, as the file-system object gives it.
QString Parent_Folder_Name(const QString& path) {
    return path.isEmpty() ? QString() : QFileInfo(path).path();
}

}  // namespace

void Main_Form::Command_Open_File_Click() {
    const Trap trap("Command_Open_File_Click");
    try {
        if (Check_Value(Check_licence) == 0) {
            seam_.Message_Box(this, QStringLiteral("Для работы с программой ознакомьтесь с "
                                                   "Лицензионным Соглашением и примите его."));
            Command_Licence_Click();
            return;
        }
        Command_Analysis_File->setEnabled(false);
        Frame_Percents->setVisible(false);
        CommonDialog_File.FileName.clear();
        Picture_Load->setVisible(false);
        setWindowTitle(Public_Functions::Program_Title);
        CommonDialog_File.DialogTitle =
            Check_Value(Check_All_Files) != 0
                ? QStringLiteral("Открыть файл изображения для анализа всей директории")
                : QStringLiteral("Открыть файл изображения");
        const std::optional<QString> chosen = seam_.Open_File_Dialog(
            this, CommonDialog_File.DialogTitle, CommonDialog_File.Filter, CommonDialog_File.InitDir);
        if (!chosen) throw Miravel_Error(Err_Dialog_Cancel);
        CommonDialog_File.FileName = *chosen;
        CommonDialog_File.InitDir = Parent_Folder_Name(CommonDialog_File.FileName);
        if (CommonDialog_File.FileName.isEmpty()) return;
        if (Check_Value(Check_All_Files) == 0) {
            CommonDialog_File.Tag = QStringLiteral("1");
            Processing(CommonDialog_File.FileName);
            return;
        }
        Folder_Run();
    } catch (const Miravel_Error& error) {
        // A cancelled dialog ends the command without a message.
        if (error.number() != Err_Dialog_Cancel) trap.Report(seam_, this, error);
    }
}

void Main_Form::Processing(const QString& Filename) {
    const Trap trap("Processing");
    try {
        Picture_Load->Load_Picture(Take_Picture(Filename, Picture_Load->Background()));
        Picture_Load->update();
        Command_Analysis_File->setEnabled(true);
        Picture_Load->setVisible(true);
        setWindowTitle(Public_Functions::Program_Title + QStringLiteral(" - ") + Filename);
        CommonDialog_File.FileName = Filename;
        if (Check_Value(Check_Analysis_File) == 1) Command_Analysis_File_Click();
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

}  // namespace miravel
