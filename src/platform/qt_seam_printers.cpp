// The printer side of the real seam: the print dialog, and the printer list and the default
// printer as the system keeps them.

#include <QPrintDialog>
#include <QPrinter>

#include "platform/printers.h"
#include "platform/qt_seam.h"

namespace miravel {

bool Qt_Seam::Print_Dialog(QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

std::vector<Printer_Entry> Qt_Seam::Installed_Printers() { return platform::Installed_Printers(); }

QString Qt_Seam::Default_Printer_Entry() { return platform::Default_Printer_Entry(); }

void Qt_Seam::Set_Default_Printer_Entry(const QString& entry) {
    platform::Set_Default_Printer_Entry(entry);
}

}  // namespace miravel
