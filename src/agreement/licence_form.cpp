// PLACEHOLDER until the agreement window lands.
#include "agreement/licence_form.h"

#include "main_window/main_form.h"

namespace miravel {

Licence_form::Licence_form(Main_Form& owner) : QWidget(&owner, Qt::Window) {}

void Main_Form::Command_Licence_Click() {}
void Main_Form::Licence_Window_Closed() {}

}  // namespace miravel
