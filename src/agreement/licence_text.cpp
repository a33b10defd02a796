#include "agreement/licence_text.h"

#include <QFile>
#include <QFileInfo>
#include <new>

#include "common/errors.h"
#include "platform/shipped_text.h"

namespace miravel {

namespace {

// Every line behind five spaces, the lines joined with CR LF.
QString Licence_Lines(const QByteArray& bytes) {
    QString text;
    // Lines end with CR LF, LF or CR; a last line without an end is still a line.
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        qsizetype end = begin;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        if (!text.isEmpty()) text += QStringLiteral("\r\n");
        text += QStringLiteral("     ") +
                platform::From_Shipped_Text(QByteArrayView(bytes).sliced(begin, end - begin));
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
            bytes[end + 1] == '\n')
            ++end;
        begin = end + 1;
    }
    return text;
}

}  // namespace

QString Read_Licence_Text(const QString& path, std::source_location where) {
    const QFileInfo info(path);
    if (!info.exists()) throw Miravel_Error(Err_File_Not_Found, where);
    // A folder, a FIFO or a device in the file's place is refused before opening: a FIFO
    // would block start-up.
    if (!info.isFile()) throw Miravel_Error(Err_Path_File_Access, where);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Miravel_Error(Err_Permission_Denied, where);
    // A file bigger than the memory fails here or while the text is built: out of memory,
    // never the end of the program.
    try {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) throw Miravel_Error(Err_Device_IO, where);
        return Licence_Lines(bytes);
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
}

}  // namespace miravel
