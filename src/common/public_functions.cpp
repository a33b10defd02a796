/*
 * Gives the shared program-wide texts their storage; both start empty.
 */
#include "common/public_functions.h"

namespace miravel {

QString Public_Functions::Program_Title;
QString Public_Functions::Licence_Text;

}  // namespace miravel
