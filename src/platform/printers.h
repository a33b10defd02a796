#pragma once
// The system's printer list and its default printer.

#include <QString>
#include <vector>

#include "platform/seam.h"

namespace miravel::platform {

/// The installed printers, in the system's order, each with its device, driver and port.
std::vector<Printer_Entry> Installed_Printers();
/// The default printer entry "device,driver,port"; ",,," when there is none.
QString Default_Printer_Entry();
/// Makes the printer of the entry the user's default, and lets running programs know.
void Set_Default_Printer_Entry(const QString& entry);

}  // namespace miravel::platform
