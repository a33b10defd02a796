#pragma once
// The encoding of the text files that come with the program (the agreement).

#include <QByteArrayView>
#include <QString>

namespace miravel::platform {

/// The text of a file the program ships, from its bytes. On Windows it ships in the code page of
/// a Russian system, Windows-1251, and is read as such whatever the system's own code page, so
/// that a Western Windows shows the same Russian text; on Linux it is UTF-8.
QString From_Shipped_Text(QByteArrayView bytes);

}  // namespace miravel::platform
