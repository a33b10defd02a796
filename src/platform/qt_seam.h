#pragma once
// The seam as the real desktop answers it.

#include "platform/seam.h"

namespace miravel {

class Qt_Seam : public Seam {
public:
    void Message_Box(QWidget* parent, const QString& text) override;
    std::optional<QString> Open_File_Dialog(QWidget* parent, const QString& title,
                                            const QString& filter,
                                            const QString& start_folder) override;
    bool Print_Dialog(QWidget* parent, QPrinter& printer) override;
    void Shell_Open(const QUrl& target, Open_Failed on_failure = {}) override;
    void Pause(int milliseconds) override;
    Screen_Metrics Screen() override;
    std::optional<Taskbar_Rect> Taskbar() override;
    std::vector<Printer_Entry> Installed_Printers() override;
    QString Default_Printer_Entry() override;
    void Set_Default_Printer_Entry(const QString& entry) override;
};

/// The error for what the desktop's opener reports of the target (see Open_In_Desktop: 2 the
/// file does not exist, another non-zero number no application could open it); 0 for success.
std::pair<int, QString> Opener_Failure(const QUrl& target, int status);

/// The window flags of the program's message box where Qt draws it: a fixed thin border, the
/// title and the close box only.
Qt::WindowFlags Message_Box_Flags();

/// "Description|*.jpg; *.gif" as a Qt name filter that matches the extensions in any case.
QString Qt_Name_Filter(const QString& filter);

}  // namespace miravel
