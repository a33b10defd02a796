#pragma once

#include <QString>
#include <source_location>

namespace miravel {

/// The agreement file's name in the program's folder.
inline const QString Licence_File_Name = QStringLiteral("Лицензионное соглашение.txt");

/// The agreement as shown and printed: every line of the file (system code page) preceded by
/// five spaces, lines joined with CR LF. Throws 53 when the file is missing, naming the
/// caller's line.
QString Read_Licence_Text(const QString& path,
                          std::source_location where = std::source_location::current());

}  // namespace miravel
