// The folder run and the results log.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "common/error_box.h"
#include "common/local_text.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "main_window/picture_box.h"
#include "opening/get_extension.h"
#include "opening/picture_prefetch.h"
#include "platform/files.h"
#include "platform/seam.h"

namespace miravel {

namespace {

struct Folder_File {
    QString name;      // as the window shows it
    QByteArray bytes;  // as the file system has it: it need not be valid text
};

// The names of the folder's files, its subfolders left out: regular files and links to them
// only, so that a FIFO or a device is never opened. Listed by the file system's own names, so a
// name that is not valid text is still a file. By name, case-insensitively, ties broken by the
// name's exact bytes: the order miravel-measure lists a folder in.
std::vector<Folder_File> Folder_Files(const QString& folder,
                                      std::source_location where = std::source_location::current()) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir()) throw Miravel_Error(Err_Path_Not_Found, where);
    if (!info.isReadable() || !info.isExecutable())
        throw Miravel_Error(Err_Permission_Denied, where);
    std::vector<Folder_File> files;
    for (std::string& name : platform::Regular_Files(
             platform::Native_Name(folder).toStdString(), [](const std::string&) { return true; },
             where)) {
        QByteArray bytes = QByteArray::fromStdString(name);
        files.push_back({platform::Display_Name(bytes), std::move(bytes)});
    }
    std::sort(files.begin(), files.end(), [](const Folder_File& a, const Folder_File& b) {
        const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        if (order != 0) return order < 0;
        return a.bytes < b.bytes;
    });
    return files;
}

// A copy of the log under a name of its own in the temporary folder, for the viewer: the shell
// returns at once and the viewer may read only after Log.txt has been deleted. Log.txt itself
// when no copy can be made.
QString Viewer_Copy(const QString& log_path) {
    QFile log(log_path);
    if (!log.open(QIODevice::ReadOnly)) return log_path;
    const QByteArray contents = log.readAll();
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/Miravel - результаты ") + stamp +
                        QStringLiteral(" XXXXXX.txt"));
    copy.setAutoRemove(false);
    if (!copy.open()) return log_path;
    if (copy.write(contents) != contents.size() || !copy.flush()) {
        copy.remove();
        return log_path;
    }
    return copy.fileName();
}

// The viewer's copies of earlier runs that are more than a day old: the viewer has long read
// them, and nothing else would ever remove them. Only files named as this program names them,
// never a link or a folder that happens to bear such a name.
void Remove_Old_Viewer_Copies() {
    static const QRegularExpression own_name(QStringLiteral(
        "^Miravel - результаты \\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2} [A-Za-z0-9]{6}\\.txt$"));
    const QDateTime day_ago = QDateTime::currentDateTime().addDays(-1);
    const QFileInfoList copies = QDir(QDir::tempPath())
                                     .entryInfoList({QStringLiteral("Miravel - результаты *.txt")},
                                                    QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& copy : copies) {
        if (own_name.match(copy.fileName()).hasMatch() && copy.lastModified() < day_ago)
            QFile::remove(copy.absoluteFilePath());
    }
}

// The name as one line may show it: control characters (line breaks above all) become "?", as
// in miravel-measure's lines.
QString One_Line(QString text) {
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';
    }
    return text;
}

const QByteArray Utf8_Mark = QByteArrayLiteral("\xEF\xBB\xBF");

// The log's first bytes, at most `limit` of them; nothing when there is no log yet. What is no
// regular file is left to the writer, which refuses it with its own error.
QByteArray Log_So_Far(const QString& path, std::int64_t limit, std::source_location where) {
    if (!QFileInfo(path).isFile()) return {};
    platform::Input_File file(platform::Native_Name(path).toStdString(), where);
    QByteArray bytes(qsizetype(std::min(file.Size(), limit)), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const std::int64_t got = file.Read(bytes.data() + done, bytes.size() - done, where);
        if (got == 0) break;
        done += qsizetype(got);
    }
    bytes.truncate(done);
    return bytes;
}

// Appends one line in the log's encoding: the code page, as long as every line fits into it;
// from the first line that does not (a name in another script, or the Russian texts on a
// Western system) UTF-8 behind a byte-order mark, into which the lines already there are
// converted. So the whole log stays in one encoding that the viewer recognises, and no
// character of a name becomes "?".
void Append_Log_Line(const QString& path, const QString& line,
                     std::source_location where = std::source_location::current()) {
    bool in_utf8 = false;
    try {
        in_utf8 = Log_So_Far(path, Utf8_Mark.size(), where) == Utf8_Mark;
    } catch (const Miravel_Error&) {
        // A log that cannot be read (only written) is taken to be in the code page.
    }
    if (in_utf8) {
        platform::Append_All_Or_Nothing(path, line.toUtf8(), where);
    } else if (Fits_Code_Page(line)) {
        platform::Append_All_Or_Nothing(path, To_Code_Page(line), where);
    } else {
        const QString earlier =
            From_Code_Page(Log_So_Far(path, std::numeric_limits<std::int64_t>::max(), where));
        platform::Replace_All_Or_Nothing(path, Utf8_Mark + (earlier + line).toUtf8(), where);
    }
}

}  // namespace

void Main_Form::Folder_Run() {
    // However the run ends, it leaves single mode behind, so that an analysis started by hand
    // afterwards shows its box instead of writing to a log nobody is shown.
    struct Single_Mode_At_End {
        QString& run_mode;
        ~Single_Mode_At_End() { run_mode = QStringLiteral("1"); }
    } single_mode_at_end{CommonDialog_File.Tag};

    Remove_Old_Viewer_Copies();
    Lines_Written = 0;
    CommonDialog_File.Tag = QStringLiteral("2");
    const QString folder = CommonDialog_File.InitDir;
    const std::vector<Folder_File> files = Folder_Files(folder);
    Stop_Requested = false;
    std::vector<bool> is_image;
    QStringList images;
    std::vector<QByteArray> native_images;
    const QByteArray native_folder = platform::Native_Name(folder);
    for (const Folder_File& file : files) {
        is_image.push_back(Get_Extension(file.name));
        if (!is_image.back()) continue;
        images << folder + u'/' + file.name;
        native_images.push_back(native_folder + '/' + file.bytes);
    }
    // The next picture is decoded while the current one is analysed; not while the analysis
    // draws, which asks for picture-sized memory of its own.
    std::optional<Folder_Prefetch> pictures;
    pictures.emplace(images, std::move(native_images), Picture_Load->Background(),
                     Check_Value(Check_NoVisualization) != 0);
    for (std::size_t k = 0; k < files.size(); ++k) {
        // A window closed during the run opens nothing more, as after "Отмена".
        if (is_image[k] && !Stop_Requested && isVisible())
            Processing(folder + u'/' + files[k].name);
    }
    pictures.reset();
    if (Lines_Written > 0) seam_.Shell_Open(QUrl::fromLocalFile(Viewer_Copy(Log_Path)));
    seam_.Pause(2000);
    const QFileInfo log(Log_Path);
    // A read-only log stays: the removal is never forced. Only a file is removed, never a
    // device or a FIFO that happens to bear the log's name.
    const bool read_only = !log.isWritable() || !log.permission(QFileDevice::WriteOwner);
    if (!Log_Path.isEmpty() && log.isFile() && !read_only) QFile::remove(Log_Path);
}

void Main_Form::Write_File(const QString& Result) {
    const Trap trap("Write_File");
    try {
        if (Log_Path.isEmpty()) throw Miravel_Error(Err_Path_File_Access);
        QString text = Result;
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        // The name in the system's own form, as the user types and reads names there.
        const QString line = One_Line(QDir::toNativeSeparators(CommonDialog_File.FileName)) +
                             QStringLiteral(" - ") + text + QStringLiteral("\r\n");
        Append_Log_Line(Log_Path, line);
        Lines_Written += 1;
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    } catch (const std::bad_alloc&) {
        // A leftover log bigger than the memory left, to be converted.
        trap.Report(seam_, this, Miravel_Error(Err_Out_Of_Memory));
    }
}

}  // namespace miravel
