#pragma once
// Text in the system code page: the encoding of Settings.ini, Log.txt and the agreement.

#include <QByteArray>
#include <QString>

namespace miravel {

inline QByteArray To_Code_Page(const QString& text) { return text.toLocal8Bit(); }
inline QString From_Code_Page(const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); }

}  // namespace miravel
