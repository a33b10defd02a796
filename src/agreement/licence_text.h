#pragma once

#include <QString>
#include <source_location>

namespace miravel {

/// The agreement file's name in the program's folder.
inline const QString Licence_File_Name = QStringLiteral("Лицензионное соглашение.txt");

/// The agreement as shown and printed: every line of the file (in the encoding the program ships
/// it in, platform/shipped_text.h) preceded by five spaces, lines joined with CR LF. Throws, naming the caller's line, 53 when the file is
/// missing, 75 when it is not a regular file, 70 when it cannot be opened and 7 when it does
/// not fit into memory.
QString Read_Licence_Text(const QString& path,
                          std::source_location where = std::source_location::current());

}  // namespace miravel
