/*
 * Records what the program asks of the desktop and replies at once from what the test scripted, so
 * nothing waits for a user.
 */
#include "support/scripted_seam.h"

namespace miravel::test {

void Scripted_Seam::Message_Box(QWidget*, const QString& text) {
    boxes << text;
    if (on_box) on_box(text);
}

std::optional<QString> Scripted_Seam::Open_File_Dialog(QWidget*, const QString& title,
                                                       const QString& filter,
                                                       const QString& start_folder) {
    dialog_titles << title;
    dialog_filters << filter;
    dialog_folders << start_folder;
    if (open_answers.empty()) return std::nullopt;
    const QString answer = open_answers.front();
    open_answers.pop_front();
    // A null answer is used up too: with null then "a.bmp" queued, the first dialog cancels and
    // the second returns "a.bmp".
    if (answer.isNull()) return std::nullopt;
    return answer;
}

bool Scripted_Seam::Print_Dialog(QWidget* parent, QPrinter& printer) {
    ++print_dialogs;
    print_dialog_parents.push_back(parent);
    return on_print_dialog ? on_print_dialog(printer) : false;
}

void Scripted_Seam::Shell_Open(const QUrl& target, Open_Failed on_failure) {
    opened.push_back(target);
    if (on_open) on_open(target);
    // Reported before Shell_Open returns, after on_open; the failure is not cleared, so it repeats
    // on later calls.
    if (open_failure.first != 0 && on_failure) on_failure(open_failure.first, open_failure.second);
}

void Scripted_Seam::Pause(int milliseconds) { pauses.push_back(milliseconds); }

void Scripted_Seam::Set_Default_Printer_Entry(const QString& entry) {
    default_printer_writes << entry;
    // Later reads through Default_Printer_Entry return this entry.
    default_printer = entry;
}

}  // namespace miravel::test
