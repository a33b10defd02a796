#pragma once
// Text in the system code page: the encoding of Settings.ini and Log.txt as long as their text
// fits into it (the agreement's is platform/shipped_text.h).

#include <QByteArray>
#include <QString>

namespace miravel {

inline QByteArray To_Code_Page(const QString& text) { return text.toLocal8Bit(); }
inline QString From_Code_Page(const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); }

/// True when the code page holds every character of the text, so that it comes back unchanged;
/// a Western code page holds no Cyrillic, and no code page holds every script.
inline bool Fits_Code_Page(const QString& text) { return From_Code_Page(To_Code_Page(text)) == text; }

}  // namespace miravel
