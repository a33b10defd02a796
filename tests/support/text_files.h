#pragma once
// The bytes of the program's text files as the system they run on spells them.

#include <QByteArray>
#include <QString>

#include "platform_expectations.h"

namespace miravel::test {

/// LF-ended text as it stands in a file the program creates: with the system's line end.
inline QByteArray As_New_File(QByteArray lf_text) {
    return lf_text.replace("\n", New_File_Line_End);
}

/// A path written with "/" as the settings file keeps it: in the system's own form.
inline QString As_Saved_Folder(QString path) { return path.replace(u'/', QChar(Folder_Separator)); }
inline QByteArray As_Saved_Folder(const char* path) {
    return As_Saved_Folder(QString::fromUtf8(path)).toUtf8();
}

/// UTF-8 text in the system's code page, the settings file's encoding: UTF-8 on Linux, the ANSI
/// code page (Windows-1251 for the Russian Windows of the Windows suite) on Windows.
inline QByteArray In_Code_Page(const QByteArray& utf8) {
    return QString::fromUtf8(utf8).toLocal8Bit();
}

}  // namespace miravel::test
