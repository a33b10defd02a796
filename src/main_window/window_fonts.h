#pragma once
// The fonts of the program's windows, as the system has them or their nearest stand-ins.

#include <QFont>
#include <QString>

namespace miravel {

/// Lets Qt stand in the nearest faces for the windows' fonts where the system lacks them
/// (MS Sans Serif, Times New Roman).
void Install_Font_Substitutes();

/// The named font at its size, or the nearest font of the same kind where it is missing or
/// cannot be had at that size (see window_fonts.cpp).
QFont Font_Or_Nearest(const QString& family, double points, QFont::StyleHint kind,
                      bool bold = false);

}  // namespace miravel
