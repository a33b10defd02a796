#pragma once
// Programs of the machine the tests run on (poppler's, the print server's tools), the paths
// they take, and running one. Under wine those are the Linux host's: wine starts a host program
// by its path, and that program names files by their paths on the host; but the process wine
// hands back ends at once (status 2) while the program runs on, so its status and output come
// back through files.

#include <windows.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace miravel::test {

namespace host_detail {
// Wine's own call from a Windows path to the host's; null on Windows itself.
using Unix_Name_Call = char*(__cdecl*)(const wchar_t*);
inline Unix_Name_Call Unix_Name() {
    return reinterpret_cast<Unix_Name_Call>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}
}  // namespace host_detail

/// The program of that name on the path, or under wine the host's in /usr/bin; a null text when
/// there is none.
inline QString Host_Tool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty() || !host_detail::Unix_Name()) return found;
    const QFileInfo host(QStringLiteral("Z:/usr/bin/") + name);
    return host.isFile() ? host.filePath() : QString();
}

/// A path of the tests as the host's programs name it: under wine the host's path of the file.
inline QString Host_Path(const QString& path) {
    const host_detail::Unix_Name_Call unix_name = host_detail::Unix_Name();
    if (!unix_name) return path;
    char* name = unix_name(reinterpret_cast<const wchar_t*>(path.utf16()));
    if (!name) return path;
    const QString host = QString::fromUtf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return host;
}

/// How a host program ended: its exit status (-1 when it did not end within the limit or could
/// not start) and its standard output.
struct Host_Result {
    int status = -1;
    QByteArray output;
};

/// Runs a host program (from Host_Tool) and waits for it a bounded time. Under wine a shell of
/// the host runs it and writes its output and then its status into files of a temporary folder.
inline Host_Result Host_Run(const QString& tool, const QStringList& arguments,
                            int limit_ms = 30000) {
    if (!host_detail::Unix_Name()) {
        QProcess process;
        process.start(tool, arguments);
        if (!process.waitForFinished(limit_ms) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished(5000);
            return {};
        }
        return {process.exitCode(), process.readAllStandardOutput()};
    }
    QTemporaryDir folder;
    if (!folder.isValid()) return {};
    const QString output = folder.filePath(QStringLiteral("output"));
    const QString status = folder.filePath(QStringLiteral("status"));
    // The status file appears whole, once the output is written.
    const QString script = QStringLiteral(
        "\"$0\" \"$@\" >\"$MIRAVEL_HOST_OUTPUT\" 2>/dev/null; "
        "echo $? >\"$MIRAVEL_HOST_STATUS.part\" && mv \"$MIRAVEL_HOST_STATUS.part\" "
        "\"$MIRAVEL_HOST_STATUS\"");
    qputenv("MIRAVEL_HOST_OUTPUT", Host_Path(output).toUtf8());
    qputenv("MIRAVEL_HOST_STATUS", Host_Path(status).toUtf8());
    QProcess shell;
    shell.start(QStringLiteral("Z:/bin/sh"),
                QStringList{QStringLiteral("-c"), script, Host_Path(tool)} + arguments);
    shell.waitForFinished(limit_ms);
    const QDeadlineTimer deadline(limit_ms);
    while (!QFileInfo::exists(status) && !deadline.hasExpired()) QThread::msleep(20);
    QFile status_file(status);
    QFile output_file(output);
    if (!status_file.open(QIODevice::ReadOnly) || !output_file.open(QIODevice::ReadOnly)) return {};
    bool ok = false;
    const int code = status_file.readAll().trimmed().toInt(&ok);
    return {ok ? code : -1, output_file.readAll()};
}

}  // namespace miravel::test
