// PLACEHOLDER until the folder run lands.
#include "main_window/main_form.h"

namespace miravel {

void Main_Form::Folder_Run() {}
void Main_Form::Write_File(const QString&) {}

}  // namespace miravel
