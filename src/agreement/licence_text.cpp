#include "agreement/licence_text.h"

#include <QFile>

#include "common/errors.h"
#include "common/local_text.h"

namespace miravel {

QString Read_Licence_Text(const QString& path, std::source_location where) {
    QFile file(path);
    if (!file.exists()) throw Miravel_Error(Err_File_Not_Found, where);
    if (!file.open(QIODevice::ReadOnly)) throw Miravel_Error(Err_Permission_Denied, where);
    const QByteArray bytes = file.readAll();
    QString text;
    if (bytes.isEmpty()) return text;
    // Lines end with LF or CR LF; a last line without an end is still a line.
    QList<QByteArray> lines = bytes.split('\n');
    if (bytes.endsWith('\n')) lines.removeLast();
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        const QString shown = QStringLiteral("     ") + From_Code_Page(line);
        text = text.isEmpty() ? shown : text + QStringLiteral("\r\n") + shown;
    }
    return text;
}

}  // namespace miravel
