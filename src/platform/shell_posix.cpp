#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace miravel::platform {

void Open_In_Desktop(const QUrl& target, const std::function<void(int status)>& on_failure) {
    // The desktop's opener gets the target as one argument of its own: no shell ever sees it.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        const QString argument =
            target.isLocalFile() ? target.toLocalFile() : target.toString(QUrl::FullyEncoded);
        // Watched without waiting: the opener may stay until the application it started ends.
        // Its exit status is xdg-open's: 2 for a file that does not exist, 3 and 4 when no
        // application could open it.
        auto* process = new QProcess(QCoreApplication::instance());
        process->setProgram(opener);
        process->setArguments({argument});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(process, &QProcess::finished, process,
                         [process, on_failure](int code, QProcess::ExitStatus status) {
                             process->deleteLater();
                             const int result = status == QProcess::NormalExit ? code : 4;
                             if (result != 0 && on_failure) on_failure(result);
                         });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, on_failure](QProcess::ProcessError error) {
                             if (error != QProcess::FailedToStart) return;
                             process->deleteLater();
                             if (on_failure) on_failure(3);
                         });
        process->start();
        return;
    }
    if (!QDesktopServices::openUrl(target) && on_failure) on_failure(3);
}

}  // namespace miravel::platform
