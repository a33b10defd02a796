#pragma once
// Program-wide values shared by the windows.

#include <QString>

namespace miravel {

struct Public_Functions {
    /// "Miravel v.1.2 FINAL, 2013 г." once start-up has set it; empty before.
    static QString Program_Title;
    /// The agreement as shown and printed.
    static QString Licence_Text;
};

/// The title text that start-up gives the program.
inline const QString Program_Title_Text = QStringLiteral("Miravel v.1.2 FINAL, 2013 г.");

}  // namespace miravel
