#pragma once
// Check boxes hold the values 0 (unchecked), 1 (checked) and 2 (grey).

#include <source_location>

class QCheckBox;

namespace miravel {

int Check_Value(const QCheckBox* box);
/// Sets 0, 1 or 2; any other value throws the invalid property value error (380).
void Set_Check_Value(QCheckBox* box, int value,
                     std::source_location where = std::source_location::current());

}  // namespace miravel
