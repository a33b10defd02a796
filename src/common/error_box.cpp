/*
 * Builds the standard error box: Trap turns an error's source line into a statement number,
 * Error_Box_Text sets it into the message, and Report hands the result to the seam.
 */
#include "common/error_box.h"

#include <cstring>

#include "platform/seam.h"

namespace miravel {

QString Error_Box_Text(const QString& procedure, int number, const QString& description,
                       int statement) {
    return QStringLiteral("Ошибка функции ") + procedure + QStringLiteral(" №") +
           QString::number(number) + QStringLiteral(", '") + description +
           QStringLiteral("', строка ") + QString::number(statement);
}

int Trap::Statement(const Miravel_Error& error) const {
    const auto& at = error.where();
    const bool same_body = std::strcmp(at.file_name(), where_.file_name()) == 0 &&
                           at.line() >= where_.line();
    // An error raised outside the procedure's body is charged to its trap line.
    return same_body ? static_cast<int>(at.line() - where_.line()) + 1 : 1;
}

QString Trap::Text(const Miravel_Error& error) const {
    return Error_Box_Text(QString::fromUtf8(procedure_), error.number(), QString::fromStdString(error.description()),
                          Statement(error));
}

void Trap::Report(Seam& seam, QWidget* parent, const Miravel_Error& error) const {
    seam.Message_Box(parent, Text(error));
}

}  // namespace miravel
