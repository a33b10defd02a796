// PLACEHOLDER until printing lands.
#include "agreement/printer_functions.h"

namespace miravel {

void Print_To_Paper(Main_Form&, const QString&) {}

}  // namespace miravel
