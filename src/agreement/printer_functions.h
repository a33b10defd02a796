#pragma once
// Printer_Functions: printing the agreement on the chosen printer, keeping the default printer.

#include <QString>
#include <optional>

class QWidget;

#include "platform/seam.h"

namespace miravel {

class Main_Form;

/// Prints the text on one page of the printer chosen in the print dialog, then puts the
/// previous default printer back. A cancelled dialog prints nothing and changes nothing. The
/// dialog and any error box belong to `owner` (the main window when null); the print job is
/// titled with the agreement's name.
void Print_To_Paper(Main_Form& form, const QString& text, QWidget* owner = nullptr);

/// The installed printer named first in the default printer entry; nothing when none is.
std::optional<Printer_Entry> Get_Default_Printer(Main_Form& form);

/// Makes the printer the system's default ("device,driver,port").
void Set_Default_Printer(Main_Form& form, const QString& device, const QString& driver,
                         const QString& port);

}  // namespace miravel
