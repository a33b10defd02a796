#pragma once
// Programs of the machine the tests run on (poppler's, the print server's tools), the paths
// they take, and running one: here they are the tests' own.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace miravel::test {

/// The program of that name on the path; a null text when there is none.
inline QString Host_Tool(const QString& name) { return QStandardPaths::findExecutable(name); }

/// A path of the tests as the host's programs name it.
inline QString Host_Path(const QString& path) { return path; }

/// How a host program ended: its exit status (-1 when it did not end within the limit or could
/// not start) and its standard output.
struct Host_Result {
    int status = -1;
    QByteArray output;
};

/// Runs a host program (from Host_Tool) and waits for it a bounded time.
inline Host_Result Host_Run(const QString& tool, const QStringList& arguments,
                            int limit_ms = 30000) {
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(limit_ms) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

}  // namespace miravel::test
