#pragma once
// Printer_Functions: printing the agreement on the chosen printer, keeping the default printer.

#include <QString>
#include <optional>

#include "platform/seam.h"

namespace miravel {

class Main_Form;

/// Prints the text on one page of the printer chosen in the print dialog, then puts the
/// previous default printer back. A cancelled dialog prints nothing and changes nothing.
void Print_To_Paper(Main_Form& form, const QString& text);

/// The installed printer named first in the default printer entry; nothing when none is.
std::optional<Printer_Entry> Get_Default_Printer(Main_Form& form);

/// Makes the printer the system's default ("device,driver,port").
void Set_Default_Printer(Main_Form& form, const QString& device, const QString& driver,
                         const QString& port);

}  // namespace miravel
