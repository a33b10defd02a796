#pragma once
// Printer_Functions: printing the agreement on the chosen printer, keeping the default printer.

#include <QString>

namespace miravel {

class Main_Form;

/// Prints the text on one page of the printer chosen in the print dialog, then puts the
/// previous default printer back.
void Print_To_Paper(Main_Form& form, const QString& text);

}  // namespace miravel
