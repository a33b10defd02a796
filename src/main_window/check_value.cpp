/*
 * Maps a check box's state to a number and back; a number outside 0 to 2 throws before the box is
 * touched.
 */
#include "main_window/check_value.h"

#include <QCheckBox>

#include "common/errors.h"

namespace miravel {

int Check_Value(const QCheckBox* box) {
    switch (box->checkState()) {
        case Qt::Checked: return 1;
        case Qt::PartiallyChecked: return 2;
        default: return 0;
    }
}

void Set_Check_Value(QCheckBox* box, int value, std::source_location where) {
    switch (value) {
        case 0: box->setCheckState(Qt::Unchecked); break;
        case 1: box->setCheckState(Qt::Checked); break;
        case 2:
            // Tristate stays on afterwards: setting 0 or 1 later does not clear it, so clicks can
            // still reach grey.
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
            break;
        default: throw Miravel_Error(Err_Invalid_Property_Value, where);
    }
}

}  // namespace miravel
