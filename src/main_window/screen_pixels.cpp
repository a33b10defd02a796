/*
 * Writes Qt's scaling switch into the process environment; a variable set even to empty stays.
 */
#include "main_window/screen_pixels.h"

#include <QByteArray>
#include <QtGlobal>

namespace miravel {

void Use_Screen_Pixels() {
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", QByteArray("0"));
}

}  // namespace miravel
