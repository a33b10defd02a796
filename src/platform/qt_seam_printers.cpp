// The printer side of the real seam: the print dialog, the printer list and the default printer.

#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/qt_seam.h"

namespace miravel {

bool Qt_Seam::Print_Dialog(QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

std::vector<Printer_Entry> Qt_Seam::Installed_Printers() {
    std::vector<Printer_Entry> printers;
    for (const QPrinterInfo& info : QPrinterInfo::availablePrinters())
        printers.push_back({info.printerName(), info.makeAndModel(), info.printerName()});
    return printers;
}

QString Qt_Seam::Default_Printer_Entry() {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return QStringLiteral(",,,");
    return info.printerName() + u',' + info.makeAndModel() + u',' + info.printerName();
}

void Qt_Seam::Set_Default_Printer_Entry(const QString&) {}

}  // namespace miravel
