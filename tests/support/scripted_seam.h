#pragma once
// A seam whose answers the test scripts and whose calls it records.

#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>

#include "platform/seam.h"

namespace miravel::test {

class Scripted_Seam : public Seam {
public:
    // Recorded calls.
    QStringList boxes;              // texts of the message boxes, in order
    QStringList dialog_titles;      // titles of the open dialogs shown
    QStringList dialog_filters;
    QStringList dialog_folders;     // their start folders
    std::vector<QUrl> opened;       // Shell_Open targets
    std::vector<int> pauses;        // Pause durations
    int print_dialogs = 0;
    std::vector<QWidget*> print_dialog_parents;
    QStringList default_printer_writes;

    // Scripted answers.
    // Next open dialog answers; a null QString (or none left) cancels.
    std::deque<QString> open_answers;
    std::function<void(const QString&)> on_box;        // runs inside each message box
    std::function<void(const QUrl&)> on_open;          // runs inside each Shell_Open
    // What the desktop's opener reports for each Shell_Open (number 0: it opened the target).
    std::pair<int, QString> open_failure{0, QString()};
    std::function<bool(QPrinter&)> on_print_dialog;    // answers the print dialog; none: cancel
    Screen_Metrics screen{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 15.0, 15.0};
    std::vector<Printer_Entry> printers;
    QString default_printer = QStringLiteral(",,,");

    void Message_Box(QWidget* parent, const QString& text) override;
    std::optional<QString> Open_File_Dialog(QWidget* parent, const QString& title,
                                            const QString& filter,
                                            const QString& start_folder) override;
    bool Print_Dialog(QWidget* parent, QPrinter& printer) override;
    void Shell_Open(const QUrl& target, Open_Failed on_failure = {}) override;
    void Pause(int milliseconds) override;
    Screen_Metrics Screen() override { return screen; }
    std::vector<Printer_Entry> Installed_Printers() override { return printers; }
    QString Default_Printer_Entry() override { return default_printer; }
    void Set_Default_Printer_Entry(const QString& entry) override;
};

}  // namespace miravel::test
