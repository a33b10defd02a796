#pragma once

#include <QString>

namespace miravel {

/// True when the name ends in ".jpg", ".jpeg", ".bmp" or ".gif", in any letter case.
bool Get_Extension(const QString& Filename);

}  // namespace miravel
