// PLACEHOLDER until the work-area fitting lands.
#include "main_window/main_form.h"

namespace miravel {

void Main_Form::Fit_To_Work_Area() {}

}  // namespace miravel
