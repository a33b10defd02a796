#pragma once
// The standard error box: every procedure arms a Trap on its first line and reports through it.

#include <QString>
#include <source_location>

#include "common/errors.h"

class QWidget;

namespace miravel {

class Seam;

/// The caption of every message box of the program.
inline constexpr const char16_t* App_Title = u"Miravel v.1.2 FINAL";

/// "Ошибка функции NAME №N, 'DESCRIPTION', строка L".
QString Error_Box_Text(const QString& procedure, int number, const QString& description,
                       int statement);

/// A procedure's error trap. Constructed on the procedure's first line, which is statement 1;
/// the statement number of an error is its line counted from there.
class Trap {
public:
    explicit Trap(const char* procedure,
                  std::source_location where = std::source_location::current())
        : procedure_(procedure), where_(where) {}

    const char* procedure() const { return procedure_; }
    /// Statement number of an error raised in this procedure's own file and body.
    int Statement(const Miravel_Error& error) const;
    QString Text(const Miravel_Error& error) const;
    /// Shows the standard box for the error through the seam.
    void Report(Seam& seam, QWidget* parent, const Miravel_Error& error) const;

private:
    const char* procedure_;
    std::source_location where_;
};

}  // namespace miravel
