// The open command and showing one image; the same command for a file given on the command
// line or dropped onto the window, which takes the place of the dialog's choice.

#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include "common/error_box.h"
#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "main_window/picture_box.h"
#include "opening/get_extension.h"
#include "opening/picture_image.h"
#include "opening/picture_prefetch.h"
#include "platform/seam.h"

namespace miravel {

namespace {

// The path without its last component, as the file-system object gives it.
QString Parent_Folder_Name(const QString& path) {
    return path.isEmpty() ? QString() : QFileInfo(path).path();
}

// The one image file a drag carries, as the open dialog's filter would let it be chosen;
// empty for anything else (several files, a web address, another kind of file).
QString Dragged_Image(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile()) return {};
    const QString path = urls.constFirst().toLocalFile();
    return Get_Extension(path) ? path : QString();
}

}  // namespace

void Main_Form::Command_Open_File_Click() { Open_Command(nullptr); }

void Main_Form::Open_Given_File(const QString& Filename) {
    const QString full_path = QFileInfo(Filename).absoluteFilePath();
    Open_Command(&full_path);
}

QString Main_Form::File_From_Arguments(const QStringList& arguments) {
    qsizetype first = 1;
    if (arguments.value(first) == QStringLiteral("--")) ++first;
    return arguments.value(first);
}

void Main_Form::Open_Command(const QString* given) {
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
        const std::optional<QString> chosen = given ? std::optional(*given) : seam_.Open_File_Dialog(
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

void Main_Form::dragEnterEvent(QDragEnterEvent* event) {
    // Taken only while the open command itself could be given.
    if (Command_Open_File->isEnabled() && !Dragged_Image(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Main_Form::dropEvent(QDropEvent* event) {
    const QString path = Dragged_Image(event->mimeData());
    if (!Command_Open_File->isEnabled() || path.isEmpty()) return;
    event->acceptProposedAction();
    // Once the drop is over: the command may show boxes and run an analysis.
    QTimer::singleShot(0, this, [this, path] { Open_Given_File(path); });
}

void Main_Form::Processing(const QString& Filename) {
    const Trap trap("Processing");
    try {
        Picture_Load->Load_Picture(Take_Picture(Filename, Picture_Load->Background()));
        Picture_Load->update();
        Command_Analysis_File->setEnabled(true);
        Picture_Load->setVisible(true);
        // The name as the system writes it (back slashes on Windows; Qt hands names round with "/").
        setWindowTitle(Public_Functions::Program_Title + QStringLiteral(" - ") +
                       QDir::toNativeSeparators(Filename));
        CommonDialog_File.FileName = Filename;
        if (Check_Value(Check_Analysis_File) == 1) Command_Analysis_File_Click();
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

}  // namespace miravel
