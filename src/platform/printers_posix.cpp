// The printer list and the default printer through Qt's printer support and, for making a
// printer the default, through CUPS.

#include "platform/printers.h"

#include <cups/cups.h>

#include <QPrinterInfo>

namespace miravel::platform {

namespace {

// The device URI of a CUPS queue, which stands where a port stands in a printer entry; the
// queue's name when CUPS does not tell it.
QString Printer_Port(const QString& printer_name) {
    const QByteArray name = printer_name.section(u'/', 0, 0).toUtf8();
    const QByteArray instance = printer_name.section(u'/', 1).toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(),
                                         instance.isEmpty() ? nullptr : instance.constData());
    QString port = printer_name;
    if (dest) {
        if (const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options))
            port = QString::fromUtf8(uri);
        cupsFreeDests(1, dest);
    }
    return port;
}

Printer_Entry Entry_Of(const QPrinterInfo& info) {
    return {info.printerName(), info.makeAndModel(), Printer_Port(info.printerName())};
}

QString Entry_Text(const Printer_Entry& printer) {
    return printer.device + u',' + printer.driver + u',' + printer.port;
}

}  // namespace

std::vector<Printer_Entry> Installed_Printers() {
    std::vector<Printer_Entry> printers;
    for (const QPrinterInfo& info : QPrinterInfo::availablePrinters())
        printers.push_back(Entry_Of(info));
    return printers;
}

QString Default_Printer_Entry() {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return QStringLiteral(",,,");
    return Entry_Text(Entry_Of(info));
}

void Set_Default_Printer_Entry(const QString& entry) {
    // A driver's name may hold commas; the installed printer whose entry this is names it best.
    QString device = entry.section(u',', 0, 0);
    for (const Printer_Entry& printer : Installed_Printers()) {
        if (Entry_Text(printer) == entry) {
            device = printer.device;
            break;
        }
    }
    const QByteArray name = device.section(u'/', 0, 0).toUtf8();
    const QByteArray instance = device.section(u'/', 1).toUtf8();
    const char* instance_name = instance.isEmpty() ? nullptr : instance.constData();

    // As "lpoptions -d" does: the user's own default, kept in the user's printer options.
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (cupsGetDest(name.constData(), instance_name, count, dests)) {
        for (int k = 0; k < count; ++k) {
            const bool same_instance = instance_name
                                           ? dests[k].instance && instance == dests[k].instance
                                           : dests[k].instance == nullptr;
            dests[k].is_default = name == dests[k].name && same_instance;
        }
        cupsSetDests2(CUPS_HTTP_DEFAULT, count, dests);
    }
    cupsFreeDests(count, dests);
}

}  // namespace miravel::platform
