#include "platform/shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace miravel::platform {

void Open_In_Desktop(const QUrl& target) {
    // The desktop's opener gets the target as one argument of its own: no shell ever sees it.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        const QString argument =
            target.isLocalFile() ? target.toLocalFile() : target.toString(QUrl::FullyEncoded);
        QProcess::startDetached(opener, {argument});
        return;
    }
    QDesktopServices::openUrl(target);
}

}  // namespace miravel::platform
