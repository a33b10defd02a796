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
    void Shell_Open(const QUrl& target) override;
    void Pause(int milliseconds) override;
    Screen_Metrics Screen() override;
    std::optional<Taskbar_Rect> Taskbar() override;
    std::vector<Printer_Entry> Installed_Printers() override;
    QString Default_Printer_Entry() override;
    void Set_Default_Printer_Entry(const QString& entry) override;
};

/// "Description|*.jpg; *.gif" as a Qt name filter that matches the extensions in any case.
QString Qt_Name_Filter(const QString& filter);

}  // namespace miravel
