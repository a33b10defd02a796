// PLACEHOLDER until the settings land.
#include "main_window/main_form.h"
#include "settings/ini_functions.h"

namespace miravel {

void Settings(std::int16_t, Main_Form&) {}

}  // namespace miravel
