#pragma once

#include <QIcon>
#include <QImage>

namespace miravel {

/// The program's icon drawn at the given size: red "R", green "G", blue "B" and a white square
/// with small marks.
QImage Draw_Window_Icon(int size = 32);
/// The icon at the usual sizes.
QIcon Window_Icon();

}  // namespace miravel
