// PLACEHOLDER until the analysis run lands.
#include "main_window/main_form.h"

namespace miravel {

void Main_Form::Command_Analysis_File_Click() {}
void Main_Form::Command_Cancel_Click() {}

}  // namespace miravel
