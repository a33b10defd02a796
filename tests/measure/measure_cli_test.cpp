// miravel-measure: output formats, folder listing, options and exit statuses, parallel jobs,
// locale, interrupts, the progress line and the absence of a display.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "analysis/parallel_measure.h"
#include "analysis/statistics.h"
#include "common/errors.h"
#include "measure/measure_cli.h"
#include "opening/get_extension.h"
#include "opening/picture_image.h"
#include "opening/picture_loader.h"
#include "support/hostile_pictures.h"
#include "support/test_paths.h"

namespace {

using miravel::analysis::Measures;
namespace measure = miravel::measure;

// A picture whose every pixel differs from its neighbours, so all six measures are non-trivial.
QImage Pattern(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgb(int(state >> 24), int((state >> 16) & 0xFF), (x * 7 + y) & 0xFF));
        }
    return image;
}

// What the window's own loading and measuring give for the file.
Measures Expected(const QString& path) {
    const QImage image = miravel::Load_Picture(path);
    return miravel::analysis::Measure_Picture(
        {image.constBits(), image.width(), image.height(), image.bytesPerLine()}, 1);
}

QByteArray Expected_Text_Line(const QByteArray& path, const Measures& m, const char* separator) {
    QString text = QString::fromStdString(miravel::analysis::Result_Text(m, separator));
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return path + " - " + text.toUtf8();
}

std::vector<double> Values(const Measures& m) {
    return {m.Red, m.Green, m.Blue, m.Brightness, m.Contrast, m.Sharpness};
}

// RFC 4180 fields of one record without line breaks inside.
QList<QByteArray> Split_Csv(const QByteArray& line) {
    QList<QByteArray> fields(1);
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.append(QByteArray());
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The double a number's text reads back as; NaN when it is not wholly a number.
double Read_Double(const QByteArray& text) {
    double value = std::nan("");
    const auto result = std::from_chars(text.constData(), text.constData() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.constData() + text.size()) return std::nan("");
    return value;
}

QList<QByteArray> Lines(const QByteArray& out) {
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

struct Finished {
    int exit_code = -1;
    QByteArray out, err;
};

// The environment of a run: no display of any kind, and the locale asked for.
QProcessEnvironment Bare_Environment(const QString& locale) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LANG",
                             "LC_NUMERIC", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), locale);
    return env;
}

QString Program() { return miravel::test::Bin_Folder() + QStringLiteral("/miravel-measure"); }

Finished Run_Measure(const QStringList& args, const QString& folder,
                     const QString& locale = QStringLiteral("C.UTF-8"),
                     const QString& platform = {}, const QByteArray& input = {},
                     const QStringList& variables = {}) {
    QProcess process;
    QProcessEnvironment env = Bare_Environment(locale);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // NAME=VALUE each.
    for (const QString& variable : variables)
        env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(Program(), args);
    Finished result;
    if (process.waitForStarted()) {
        // Standard input holds the bytes given and then ends.
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "miravel-measure did not finish: " << args.join(u' ').toStdString();
        return result;
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void Write_Bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A temporary folder holding two measurable pictures, one of them with a comma and a quote in
// its name, and a text file that only pretends to be a picture.
class Measure_Cli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(Pattern(13, 7, 1).save(Path("pattern.bmp"), "BMP"));
        ASSERT_TRUE(Pattern(5, 9, 2).save(Path(Awkward_Name()), "PNG"));
        Write_Bytes(Path("not_a_picture.jpg"), "plain text, not a picture\n");
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
public:
    static QString Awkward_Name() { return QStringLiteral("with,comma \"quote\".png"); }

protected:
    QString Folder() const { return dir_.path(); }

    QTemporaryDir dir_;
};

TEST_F(Measure_Cli, TextLineIsTheResultsLogLine) {
    const Finished run = Run_Measure({"pattern.bmp", Awkward_Name()}, Folder());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QByteArray());
    const QList<QByteArray> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], Expected_Text_Line("pattern.bmp", Expected(Path("pattern.bmp")), "."));
    EXPECT_EQ(lines[1],
              Expected_Text_Line(Awkward_Name().toUtf8(), Expected(Path(Awkward_Name())), "."));
}

// Qt's graphics library, and the windowing system's libraries it brings, are loaded only for a
// file that only Qt's readers know (through the readers' module): never for start-up or for
// the formats of our own decoders. The dynamic linker names every library it loads.
TEST_F(Measure_Cli, LoadsQtGraphicsOnlyForFormatsOnlyQtReads) {
    ASSERT_TRUE(Pattern(6, 4, 3).save(Path("pattern.jpg"), "JPEG"));
    const struct {
        QStringList args;
        qsizetype lines;
        bool graphics;
    } cases[] = {
        {{"--version"}, 1, false},
        {{"pattern.bmp", "pattern.jpg"}, 2, false},
        {{"pattern.jpg", Awkward_Name()}, 2, true},
    };
    for (const auto& c : cases) {
        const Finished run = Run_Measure(c.args, Folder(), QStringLiteral("C.UTF-8"), {}, {},
                                         {QStringLiteral("LD_DEBUG=files")});
        const std::string args = c.args.join(u' ').toStdString();
        EXPECT_EQ(run.exit_code, 0) << args;
        EXPECT_EQ(Lines(run.out).size(), c.lines) << args;
        EXPECT_TRUE(run.err.contains("file=libQt6Core.so")) << args;
        EXPECT_EQ(run.err.contains("file=libQt6Gui.so"), c.graphics) << args;
        EXPECT_EQ(run.err.contains("/modules/miravel_qt_formats.so"), c.graphics) << args;
    }
}

// A copy of the program without its module still measures what our decoders read, and says of
// any other file which module it lacks; a module of that name in the working folder is never
// loaded in its place.
TEST_F(Measure_Cli, WithoutItsModuleSaysSoAndNeverTakesOneFromTheWorkingFolder) {
    QTemporaryDir alone;
    ASSERT_TRUE(alone.isValid());
    const QString program = alone.filePath(QStringLiteral("miravel-measure"));
    ASSERT_TRUE(QFile::copy(Program(), program));
    const QString module = QStringLiteral("modules/miravel_qt_formats.so");
    ASSERT_TRUE(QDir(Folder()).mkdir(QStringLiteral("modules")));
    ASSERT_TRUE(QFile::copy(miravel::test::Bin_Folder() + u'/' + module, Path(module)));

    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(Folder());
    process.start(program, {QStringLiteral("pattern.bmp"), Awkward_Name()});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 1);
    const QList<QByteArray> lines = Lines(process.readAllStandardOutput());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("pattern.bmp - ")) << lines[0].data();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(Awkward_Name())) << err.toStdString();
    EXPECT_TRUE(err.contains(alone.filePath(module))) << err.toStdString();
}

TEST_F(Measure_Cli, RussianLocalePrintsDecimalCommasInTextOnly) {
    // Qt takes the locale from LC_ALL itself, so this needs no generated system locale.
    const Measures expected = Expected(Path("pattern.bmp"));
    const Finished text = Run_Measure({"pattern.bmp"}, Folder(), QStringLiteral("ru_RU.UTF-8"));
    ASSERT_EQ(text.exit_code, 0);
    EXPECT_EQ(text.out, Expected_Text_Line("pattern.bmp", expected, ",") + '\n');

    const Finished csv =
        Run_Measure({"--format", "csv", "pattern.bmp"}, Folder(), QStringLiteral("ru_RU.UTF-8"));
    ASSERT_EQ(csv.exit_code, 0);
    const QList<QByteArray> fields = Split_Csv(Lines(csv.out).value(1));
    ASSERT_EQ(fields.size(), 10);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Read_Double(fields[3 + i]), Values(expected)[i]) << i;
}

TEST_F(Measure_Cli, CsvQuotesFieldsAndReadsBackTheSameDoubles) {
    const Finished run = Run_Measure(
        {"--format", "csv", "pattern.bmp", Awkward_Name(), "not_a_picture.jpg"}, Folder());
    EXPECT_EQ(run.exit_code, 1);
    const QList<QByteArray> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "path,width,height,red,green,blue,brightness,contrast,sharpness,error");
    EXPECT_TRUE(lines[2].startsWith("\"with,comma \"\"quote\"\".png\",5,9,")) << lines[2].data();

    const struct {
        QString name;
        QByteArray width, height;
    } rows[] = {{"pattern.bmp", "13", "7"}, {Awkward_Name(), "5", "9"}};
    for (int row = 0; row < 2; ++row) {
        const QList<QByteArray> fields = Split_Csv(lines[1 + row]);
        ASSERT_EQ(fields.size(), 10) << lines[1 + row].data();
        EXPECT_EQ(fields[0], rows[row].name.toUtf8());
        EXPECT_EQ(fields[1], rows[row].width);
        EXPECT_EQ(fields[2], rows[row].height);
        const std::vector<double> expected = Values(Expected(Path(rows[row].name)));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Read_Double(fields[3 + i]), expected[i]) << row << ' ' << i;
        EXPECT_EQ(fields[9], QByteArray());
    }
    const QList<QByteArray> failed = Split_Csv(lines[3]);
    ASSERT_EQ(failed.size(), 10);
    EXPECT_EQ(failed[0], "not_a_picture.jpg");
    for (int i = 1; i < 9; ++i) EXPECT_EQ(failed[i], QByteArray()) << i;
    EXPECT_EQ(failed[9], "481 " + miravel::Error_Description(481).toUtf8());
}

TEST_F(Measure_Cli, JsonLinesParseAndReadBackTheSameDoubles) {
    const Finished run = Run_Measure(
        {"--format", "json", "pattern.bmp", Awkward_Name(), "missing.bmp"}, Folder());
    EXPECT_EQ(run.exit_code, 1);
    const QList<QByteArray> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3);
    const char* names[] = {"red", "green", "blue", "brightness", "contrast", "sharpness"};
    const QString measured[] = {QStringLiteral("pattern.bmp"), Awkward_Name()};
    for (int row = 0; row < 2; ++row) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(lines[row], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[row].data();
        EXPECT_EQ(object["path"].toString(), measured[row]);
        const QImage image(Path(measured[row]));
        EXPECT_EQ(object["width"].toInteger(), image.width());
        EXPECT_EQ(object["height"].toInteger(), image.height());
        EXPECT_TRUE(object["error"].isNull());
        const std::vector<double> expected = Values(Expected(Path(measured[row])));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(object[names[i]].toDouble(std::nan("")), expected[i]) << names[i];
    }
    QJsonParseError error;
    const QJsonObject failed = QJsonDocument::fromJson(lines[2], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[2].data();
    EXPECT_EQ(failed["path"].toString(), QStringLiteral("missing.bmp"));
    EXPECT_EQ(failed["error"]["number"].toInt(), 53);
    EXPECT_EQ(failed["error"]["description"].toString(), miravel::Error_Description(53));
    for (const char* name : names) EXPECT_TRUE(failed[name].isNull()) << name;
}

// The folder's images only: not the text file, the name without a dot, the folder named like
// a picture, the FIFO or the dangling link; sorted without regard to letter case, and the two
// names that differ only in case kept in a fixed order.
TEST(Measure_Folder, ListsOnlyItsImagesSortedByName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = Pattern(3, 2, 3);
    for (const char* name : {"x.GIF", "b.txt", "d", "a.jpg", "B.bmp", "A.jpg", "c.jpeg"})
        ASSERT_TRUE(picture.save(dir.filePath(name), "BMP")) << name;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.jpg"));
    ASSERT_TRUE(picture.save(dir.filePath("sub.jpg/inner.jpg"), "BMP"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("f.jpg")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("a.jpg"), dir.filePath("link.gif")));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.bmp"), dir.filePath("dangling.bmp")));

    const std::vector<QByteArray> expected = {"A.jpg", "a.jpg", "B.bmp", "c.jpeg", "link.gif",
                                              "x.GIF"};
    EXPECT_EQ(measure::Folder_Images(QFile::encodeName(dir.path())), expected);

    // The command line joins each name to the folder as given and measures every one of them.
    const Finished run = Run_Measure({"--jobs", "3", "."}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QList<QByteArray> printed;
    for (const QByteArray& line : Lines(run.out)) printed.append(line.left(line.indexOf(" - ")));
    EXPECT_EQ(printed, QList<QByteArray>({"./A.jpg", "./a.jpg", "./B.bmp", "./c.jpeg",
                                          "./link.gif", "./x.GIF"}));
    EXPECT_THROW(measure::Folder_Images("/no/such/folder"), miravel::Miravel_Error);
}

// Names no text line can show as they are: a line break, a tab, bytes that are not UTF-8.
TEST(Measure_Folder, HostileNamesStayOneLineAndValidJson) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray names[] = {"line\nbreak.bmp", "tab\there.bmp", "\xff\xfe.bmp"};
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray bmp = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        Pattern(4, 4, 9).save(&buffer, "BMP");
        return bytes;
    }();
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bmp.constData(), std::size_t(bmp.size())), bmp.size());
        ::close(fd);
    }

    const Finished text = Run_Measure({"."}, dir.path());
    EXPECT_EQ(text.exit_code, 0) << text.err.toStdString();
    const QList<QByteArray> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("./line?break.bmp - Красный: ")) << lines[0].data();
    EXPECT_TRUE(lines[1].startsWith("./tab?here.bmp - Красный: ")) << lines[1].data();
    EXPECT_TRUE(lines[2].startsWith("./\xff\xfe.bmp - Красный: ")) << lines[2].data();

    const Finished json = Run_Measure({"--format", "json", "."}, dir.path());
    EXPECT_EQ(json.exit_code, 0);
    const QString paths[] = {"./line\nbreak.bmp", "./tab\there.bmp", "./\uFFFD\uFFFD.bmp"};
    const QList<QByteArray> objects = Lines(json.out);
    ASSERT_EQ(objects.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(objects[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << objects[i].data();
        EXPECT_EQ(object["path"].toString(), paths[i]);
        EXPECT_EQ(object["width"].toInt(), 4);
    }
}

struct Status_Case {
    const char* label;
    QStringList args;
    int exit_code;
    int stdout_lines;      // -1: not checked
    const char* in_stderr;  // "" : standard error must stay empty
    QByteArray input = {};  // standard input
};

void PrintTo(const Status_Case& row, std::ostream* os) { *os << row.label; }

class Measure_Status : public Measure_Cli, public ::testing::WithParamInterface<Status_Case> {};

TEST_P(Measure_Status, ExitStatusAndMessages) {
    const Status_Case& row = GetParam();
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.jpg")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::copy(Path("pattern.bmp"), Path("-x.jpg")));
    ASSERT_TRUE(QDir(Folder()).mkpath(QStringLiteral("empty/nothing/here")));
    Write_Bytes(Path("empty/notes.txt"), "no picture here\n");
    Write_Bytes(Path("list.txt"), "pattern.bmp\n\n-x.jpg\n");
    const Finished run = Run_Measure(row.args, Folder(), QStringLiteral("C.UTF-8"), {}, row.input);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err.toStdString();
    if (row.stdout_lines >= 0) {
        EXPECT_EQ(Lines(run.out).size(), row.stdout_lines);
    }
    if (*row.in_stderr == '\0') {
        EXPECT_EQ(run.err, QByteArray());
    } else {
        EXPECT_TRUE(run.err.contains(row.in_stderr)) << run.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Measure_Status,
    ::testing::Values(
        Status_Case{"all_measured", {"pattern.bmp", Measure_Cli::Awkward_Name()}, 0, 2, ""},
        Status_Case{"folder_with_a_failure", {"."}, 1, 2,
                    "miravel-measure: ./not_a_picture.jpg: Недопустимый рисунок\n"},
        Status_Case{"missing_file", {"missing.jpg", "pattern.bmp"}, 1, 1,
                    "miravel-measure: missing.jpg: Файл не найден\n"},
        Status_Case{"not_a_picture", {"not_a_picture.jpg"}, 1, 0,
                    "miravel-measure: not_a_picture.jpg: Недопустимый рисунок\n"},
        Status_Case{"fifo_named", {"fifo.jpg"}, 1, 0,
                    "miravel-measure: fifo.jpg: Ошибка доступа к пути/файлу\n"},
        Status_Case{"name_too_long", {QString(300, u'n') + ".jpg"}, 1, 0,
                    "Неверное имя или номер файла\n"},
        Status_Case{"dash_name_after_end_of_options", {"--", "-x.jpg"}, 0, 1, ""},
        Status_Case{"dash_name_as_option", {"-x.jpg"}, 2, 0, "Использование: miravel-measure"},
        Status_Case{"no_path", {}, 2, 0, "Использование: miravel-measure"},
        Status_Case{"unknown_option", {"--frobnicate", "pattern.bmp"}, 2, 0, "--frobnicate"},
        Status_Case{"unknown_format", {"--format", "xml", "pattern.bmp"}, 2, 0, "xml"},
        Status_Case{"format_without_value", {"pattern.bmp", "--format"}, 2, 0, "--format"},
        Status_Case{"zero_jobs", {"--jobs", "0", "pattern.bmp"}, 2, 0, "а не «0»"},
        Status_Case{"jobs_not_a_number", {"--jobs=two", "pattern.bmp"}, 2, 0, "two"},
        Status_Case{"value_on_a_flag", {"--no-progress=yes", "pattern.bmp"}, 2, 0, "--no-progress"},
        Status_Case{"help_wins_over_paths", {"--help", "missing.jpg"}, 0, -1, ""},
        // One-letter options: alone, with their value joined or apart, several joined.
        Status_Case{"short_format", {"-f", "csv", "pattern.bmp"}, 0, 2, ""},
        Status_Case{"short_values_joined", {"-fjson", "-j2", "pattern.bmp"}, 0, 1, ""},
        Status_Case{"short_flags_joined", {"-rV"}, 0, 1, ""},
        Status_Case{"short_help", {"-h"}, 0, -1, ""},
        Status_Case{"short_jobs_out_of_range", {"-j", "1025", "pattern.bmp"}, 2, 0, "«1025»"},
        Status_Case{"short_value_missing", {"pattern.bmp", "-j"}, 2, 0, "после -j нужно значение"},
        Status_Case{"unknown_letter", {"-rz", "pattern.bmp"}, 2, 0, "неизвестный параметр «-z»"},
        // What the user typed is shown as typed, a letter of several bytes whole.
        Status_Case{"unknown_cyrillic_letter", {"-rя", "pattern.bmp"}, 2, 0,
                    "неизвестный параметр «-я»"},
        Status_Case{"unknown_cyrillic_format", {"--format", "таблица 表", "pattern.bmp"}, 2, 0,
                    "«таблица 表»"},
        // Lists of paths: a file (a blank line names nothing), standard input, NUL-ended names.
        Status_Case{"files_from_list", {"--files-from", "list.txt"}, 0, 2, ""},
        Status_Case{"files_from_stdin", {"--files-from=-"}, 0, 1, "", "pattern.bmp\n"},
        Status_Case{"files_from_after_paths", {"pattern.bmp", "--files-from", "-"}, 1, 1,
                    "missing.jpg: Файл не найден", "missing.jpg"},
        Status_Case{"files_from_nul_names", {"-0", "--files-from", "-"}, 0, 2, "",
                    QByteArray("pattern.bmp\0-x.jpg\0", 19)},
        Status_Case{"files_from_missing_list", {"--files-from", "nolist.txt", "pattern.bmp"}, 1, 1,
                    "miravel-measure: nolist.txt: Файл не найден\n"},
        Status_Case{"files_from_without_value", {"--files-from"}, 2, 0,
                    "после --files-from нужно значение"},
        Status_Case{"files_from_empty_value", {"--files-from=", "pattern.bmp"}, 2, 0,
                    "после --files-from нужно имя файла или -"},
        Status_Case{"null_without_list", {"-0", "pattern.bmp"}, 2, 0, "--files-from"},
        // A folder without images is reported and fails the run, as a search that finds nothing.
        Status_Case{"folder_without_images", {"empty", "pattern.bmp"}, 1, 1,
                    "miravel-measure: empty: в папке нет изображений (.jpg, .jpeg, .bmp, .gif)\n"},
        Status_Case{"tree_without_images", {"-r", "empty"}, 1, 0,
                    "miravel-measure: empty: ни в папке, ни во вложенных папках нет изображений"},
        Status_Case{"csv_of_nothing_has_its_header", {"-f", "csv", "empty"}, 1, 1,
                    "в папке нет изображений"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Measure_Options, HelpAndVersionGoToStandardOutput) {
    const Finished help = Run_Measure({"--help"}, QDir::tempPath());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.startsWith("Использование: miravel-measure [ПАРАМЕТР]... ПУТЬ..."));
    EXPECT_EQ(help.err, QByteArray());
    const Finished version = Run_Measure({"--version"}, QDir::tempPath());
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, QByteArray("miravel-measure 1.02\n"));
    EXPECT_EQ(version.err, QByteArray());
}

// Standard output is a pipe nobody reads any more (and SIGPIPE is ignored, as some shells
// leave it): the lost line must make the run a failure, not a success.
TEST_F(Measure_Cli, OutputThatCannotBeWrittenIsAFailure) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);
    const int write_end = pipe_ends[1];
    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(Folder());
    process.setChildProcessModifier([write_end] {
        ::signal(SIGPIPE, SIG_IGN);
        ::dup2(write_end, STDOUT_FILENO);
    });
    process.start(Program(), {"pattern.bmp"});
    const bool finished = process.waitForFinished(60000);
    ::close(write_end);
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    // Said as what it is, not as a file error.
    EXPECT_EQ(process.readAllStandardError(),
              "miravel-measure: стандартный вывод: вывод закрыт: программа, читавшая его, "
              "завершилась\n");
}

TEST(Measure_Jobs, AnyNumberOfJobsPrintsTheSameBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(Pattern(20 + i * 13, 30 - i, quint32(i))
                        .save(dir.filePath(QStringLiteral("p%1.bmp").arg(i)), "BMP"));
    Write_Bytes(dir.filePath("broken.bmp"), "BM not really");
    for (const char* format : {"text", "csv", "json"}) {
        const Finished one = Run_Measure({"--format", format, "--jobs", "1", "."}, dir.path());
        const Finished four = Run_Measure({"--format", format, "--jobs", "4", "."}, dir.path());
        EXPECT_EQ(one.exit_code, 1) << format;
        EXPECT_EQ(four.exit_code, 1) << format;
        EXPECT_GE(Lines(one.out).size(), 12) << format;
        EXPECT_EQ(one.out, four.out) << format;
        EXPECT_EQ(one.err, four.err) << format;
    }
    // A single picture gets every processor for its analysis, with the same bits as one.
    ASSERT_TRUE(Pattern(1000, 700, 77).save(dir.filePath("large.bmp"), "BMP"));
    const Finished single = Run_Measure({"--format", "csv", "--jobs", "1", "large.bmp"}, dir.path());
    const Finished spread = Run_Measure({"--format", "csv", "large.bmp"}, dir.path());
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_EQ(single.out, spread.out);
}

TEST_F(Measure_Cli, NeedsNoDisplay) {
    // A program that wanted a windowing system would abort here, with no display to reach.
    for (const QString& platform : {QString(), QStringLiteral("xcb")}) {
        const Finished run = Run_Measure({"pattern.bmp"}, Folder(), QStringLiteral("C.UTF-8"),
                                         platform);
        EXPECT_EQ(run.exit_code, 0) << platform.toStdString() << run.err.toStdString();
        EXPECT_EQ(Lines(run.out).size(), 1);
    }
}

class Measure_Interrupt : public ::testing::TestWithParam<int> {};

// Interrupted in the middle of a long run: the lines already printed are whole, and it stops
// early with status 130.
TEST_P(Measure_Interrupt, LeavesOnlyCompleteLines) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("d"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Pattern(300, 200, quint32(i)).save(dir.filePath(QStringLiteral("d/%1.bmp").arg(i)), "BMP"));
    // The same folder many times over: far more work than the test waits for.
    const QStringList args = QStringList{"--jobs", "2"} + QStringList(20000, QStringLiteral("d"));

    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(dir.path());
    process.start(Program(), args);
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(60000))
        out += process.readAllStandardOutput();
    ASSERT_TRUE(out.contains('\n'));
    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam()), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    out += process.readAllStandardOutput();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(out.endsWith('\n'));
    const QList<QByteArray> lines = Lines(out);
    EXPECT_LT(lines.size(), 80000);
    const QRegularExpression whole(QStringLiteral(
        "^d/[0-3]\\.bmp - Красный: \\d+\\.\\d\\d%, .*; Резкость: \\d+\\.\\d\\d%\\.$"));
    for (const QByteArray& line : lines)
        ASSERT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << line.data();
}

INSTANTIATE_TEST_SUITE_P(Signals, Measure_Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Runs the program with standard error on a pseudo-terminal and returns what the terminal got.
QByteArray Terminal_Stderr(const QStringList& args, const QString& folder) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(folder);
    process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    process.start(Program(), args);
    ::close(slave);
    QByteArray seen;
    bool finished = false;
    for (int round = 0; round < 2400 && !finished; ++round) {
        finished = process.waitForFinished(25);
        pollfd ready{master, POLLIN, 0};
        while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, n);
        }
    }
    ::close(master);
    if (!finished) process.kill();
    return seen;
}

TEST_F(Measure_Cli, ProgressLineOnlyOnATerminalAndClearedAtTheEnd) {
    const QByteArray shown = Terminal_Stderr({"pattern.bmp", Awkward_Name()}, Folder());
    EXPECT_TRUE(shown.contains("Измерено 0 из 2")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("\r\033[K")) << shown.toStdString();

    EXPECT_EQ(Terminal_Stderr({"--no-progress", "pattern.bmp", Awkward_Name()}, Folder()),
              QByteArray());
    // A single file has nothing to count.
    EXPECT_EQ(Terminal_Stderr({"pattern.bmp"}, Folder()), QByteArray());
    // Not a terminal: standard error stays clean for scripts (the all_measured row above).
}

// The real corpus: every file gets exactly one answer, the same on every run and with any
// number of jobs; good files are measured, bad ones refused with an error line.
TEST(Measure_Corpus, EveryFileOneAnswerSameOnEveryRun) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const QString corpus = miravel::test::Corpus_Folder();
    const QStringList folders = {"good", "questionable", "bad"};
    const Finished first = Run_Measure(QStringList{"--format", "json"} + folders, corpus);
    const Finished second =
        Run_Measure(QStringList{"--format", "json", "--jobs", "1"} + folders, corpus);
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.err, second.err);

    QStringList files;
    for (const QString& folder : folders)
        for (const QString& name : QDir(corpus + u'/' + folder).entryList(QDir::Files))
            if (miravel::Get_Extension(name)) files.append(folder + u'/' + name);
    const QList<QByteArray> lines = Lines(first.out);
    ASSERT_EQ(lines.size(), files.size());
    int failures = 0;
    QStringList answered;
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.data();
        const QString path = object["path"].toString();
        answered.append(path);
        const bool failed = object["error"].isObject();
        failures += failed;
        if (path.startsWith(u"good/")) {
            EXPECT_FALSE(failed) << line.data();
        }
        if (path.startsWith(u"bad/")) {
            EXPECT_TRUE(failed) << line.data();
        }
        if (failed) {
            EXPECT_TRUE(first.err.contains("miravel-measure: " + path.toUtf8() + ": ")) << line.data();
        }
    }
    answered.sort();
    files.sort();
    EXPECT_EQ(answered, files);
    EXPECT_EQ(Lines(first.err).size(), failures);
}

// A worker keeps its last picture's memory for the next: every picture of the corpus, measured
// one after another in that memory (the previous picture's pixels still in it), gives exactly
// what it gives in memory of its own.
TEST(Measure_Corpus, AWorkersReusedMemoryGivesTheSameAnswers) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const QString corpus = miravel::test::Corpus_Folder();
    std::vector<miravel::measure::Item> items;
    for (const QString folder : {"good", "questionable", "bad"})
        for (const QString& name : QDir(corpus + u'/' + folder).entryList(QDir::Files, QDir::Name))
            if (miravel::Get_Extension(name))
                items.push_back({QFile::encodeName(corpus + u'/' + folder + u'/' + name), 0});
    ASSERT_FALSE(items.empty());
    // Largest first and then back again, so that small pictures land in larger used blocks.
    std::vector<miravel::measure::Item> order = items;
    order.insert(order.end(), items.rbegin(), items.rend());

    std::vector<miravel::measure::Outcome> fresh;
    for (const auto& item : order) fresh.push_back(miravel::measure::Measure_File(item, 1));
    std::vector<miravel::measure::Outcome> reused;
    bool memory_reused = false;
    std::thread worker([&] {
        miravel::loading::Keep_Picture_Memory(true);
        for (const auto& item : order) reused.push_back(miravel::measure::Measure_File(item, 1));
        // The memory really is reused: the same picture again lands where it was.
        const QString path = QFile::decodeName(items.front().path);
        const uchar* before = nullptr;
        {
            const QImage first = miravel::Load_Picture(path);
            before = first.constBits();
        }
        const QImage second = miravel::Load_Picture(path);
        memory_reused = second.constBits() == before;
        miravel::loading::Keep_Picture_Memory(false);
    });
    worker.join();
    ASSERT_EQ(reused.size(), fresh.size());
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        SCOPED_TRACE(order[k].path.toStdString());
        EXPECT_EQ(reused[k].measured, fresh[k].measured);
        EXPECT_EQ(reused[k].error_number, fresh[k].error_number);
        EXPECT_EQ(reused[k].measures.Red, fresh[k].measures.Red);
        EXPECT_EQ(reused[k].measures.Green, fresh[k].measures.Green);
        EXPECT_EQ(reused[k].measures.Blue, fresh[k].measures.Blue);
        EXPECT_EQ(reused[k].measures.Brightness, fresh[k].measures.Brightness);
        EXPECT_EQ(reused[k].measures.Contrast, fresh[k].measures.Contrast);
        EXPECT_EQ(reused[k].measures.Sharpness, fresh[k].measures.Sharpness);
    }
    EXPECT_TRUE(memory_reused);
}

void Expect_Same_Outcome(const miravel::measure::Outcome& a, const miravel::measure::Outcome& b) {
    EXPECT_EQ(a.measured, b.measured);
    EXPECT_EQ(a.error_number, b.error_number);
    EXPECT_EQ(Values(a.measures), Values(b.measures));
}

// With processors to spare, a JPEG is measured while it is decoded (here even the corpus's small
// pictures, in bands of 16 rows): every file gives the answer or the error it gives on one
// thread, a file cut short in its rows included.
TEST(Measure_Corpus, MeasuredWhileDecodedGivesTheAnswersOfOneThread) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const QString corpus = miravel::test::Corpus_Folder();
    for (const QString folder : {"good", "questionable", "bad"})
        for (const QString& name : QDir(corpus + u'/' + folder).entryList(QDir::Files, QDir::Name)) {
            if (!miravel::Get_Extension(name)) continue;
            const miravel::measure::Item item{QFile::encodeName(corpus + u'/' + folder + u'/' + name), 0};
            SCOPED_TRACE(item.path.toStdString());
            const miravel::measure::Outcome one = miravel::measure::Measure_File(item, 1);
            miravel::analysis::detail::Parallel_Minimum_Pixels = 0;
            miravel::analysis::detail::Parallel_Minimum_Side = 1;
            miravel::analysis::detail::Streaming_Band_Rows = 16;
            const miravel::measure::Outcome several = miravel::measure::Measure_File(item, 4);
            miravel::analysis::detail::Parallel_Minimum_Pixels = 1 << 20;
            miravel::analysis::detail::Parallel_Minimum_Side = 1024;
            miravel::analysis::detail::Streaming_Band_Rows = 64;
            Expect_Same_Outcome(several, one);
        }
}

// A photo-sized JPEG takes that way as it is, sequential or progressive.
TEST(Measure_Jobs, APhotoMeasuredWhileDecodedGivesTheAnswerOfOneThread) {
    const QImage photo = Pattern(1600, 1100, 3);
    for (const bool progressive : {false, true}) {
        miravel::test::Jpeg_Options options;
        options.progressive = progressive;
        const QByteArray jpeg = miravel::test::Encode_Jpeg(photo, options);
        const auto load = [&jpeg] { return miravel::loading::Load_From_Memory(jpeg); };
        const miravel::measure::Outcome one = miravel::measure::Measure_Loaded(load, 1);
        ASSERT_TRUE(one.measured);
        Expect_Same_Outcome(miravel::measure::Measure_Loaded(load, 8), one);
    }
}

// The pieces no real picture can reach: measures that are not finite, and odd text.
TEST(Measure_Formats, NonFiniteMeasuresBecomeEmptyOrNull) {
    measure::Outcome outcome;
    outcome.measured = true;
    outcome.width = 1;
    outcome.height = 1;
    outcome.measures = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1.0, 0.1, 49.99999999999997};
    const QByteArray json = measure::Json_Line("p.bmp", outcome);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.data();
    EXPECT_TRUE(object["red"].isNull());
    EXPECT_TRUE(object["green"].isNull());
    EXPECT_TRUE(object["blue"].isNull());
    EXPECT_EQ(object["sharpness"].toDouble(), 49.99999999999997);
    EXPECT_EQ(measure::Csv_Line("p.bmp", outcome), "p.bmp,1,1,,,,1,0.1,49.99999999999997,\n");
}

TEST(Measure_Formats, ShortestNumbersReadBackExactly) {
    for (const double value : {0.0, 0.1, 1.0 / 3.0, 100.0, 5e-324, 5.572884202040002e-15,
                               49.99999999999997, std::nextafter(50.0, 0.0)}) {
        const std::string text = measure::Shortest_Number(value);
        EXPECT_EQ(text.find(','), std::string::npos) << text;
        EXPECT_EQ(Read_Double(QByteArray::fromStdString(text)), value) << text;
    }
}

TEST(Measure_Formats, JsonStringsEscapeEverythingNeeded) {
    const struct {
        QByteArray bytes;
        QString decoded;
    } rows[] = {
        {"plain", "plain"},
        {"quote\" back\\slash", "quote\" back\\slash"},
        {"ctl\x01\x1f\n\r\t\b\f", "ctl\x01\x1f\n\r\t\b\f"},
        {"\xd0\xbf\xd1\x83\xd1\x82\xd1\x8c", QStringLiteral("путь")},
        {"bad\xff\xc3", "bad\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a lone surrogate
    };
    for (const auto& row : rows) {
        const QByteArray literal = measure::Json_String(row.bytes);
        for (const char c : literal) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << literal.data();
        QJsonParseError error;
        const QJsonArray array = QJsonDocument::fromJson("[" + literal + "]", &error).array();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << literal.data();
        EXPECT_EQ(array.at(0).toString(), row.decoded) << literal.data();
    }
}

TEST(Measure_Formats, CsvFieldsQuotedOnlyWhenNeeded) {
    const struct {
        QByteArray field, written;
    } rows[] = {
        {"plain path.bmp", "plain path.bmp"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(measure::Csv_Field(row.field), row.written);
}

// --recursive: each folder's images in name order, then its sub-folders, each in turn, in the
// same order; a folder named like a picture is walked, a link to a folder is not followed.
TEST(Measure_Folder, RecursiveWalkTakesEachFolderBeforeItsSubFolders) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = Pattern(3, 2, 4);
    QDir root(dir.path());
    for (const char* folder : {"Sub1/deep", "sub2", "a_dir.jpg", "empty"}) ASSERT_TRUE(root.mkpath(folder));
    for (const char* name : {"b.jpg", "A.bmp", "sub2/z.gif", "Sub1/y.jpg", "Sub1/deep/x.bmp",
                             "a_dir.jpg/inner.bmp", "Sub1/notes.txt"})
        ASSERT_TRUE(picture.save(dir.filePath(name), "BMP")) << name;
    ASSERT_TRUE(QFile::link(dir.filePath("sub2"), dir.filePath("link_to_sub2")));
    ASSERT_TRUE(QFile::link(dir.filePath("."), dir.filePath("loop")));

    auto paths_of = [](const measure::Expansion& expansion) {
        std::vector<QByteArray> paths;
        for (const measure::Item& item : expansion.items) {
            EXPECT_EQ(item.error_number, 0) << item.path.data();
            paths.push_back(item.path);
        }
        return paths;
    };
    const QByteArray top = QFile::encodeName(dir.path());
    const measure::Expansion flat = measure::Expand({top}, false);
    EXPECT_EQ(paths_of(flat), std::vector<QByteArray>({top + "/A.bmp", top + "/b.jpg"}));
    const measure::Expansion deep = measure::Expand({top}, true);
    EXPECT_EQ(paths_of(deep),
              std::vector<QByteArray>({top + "/A.bmp", top + "/b.jpg", top + "/a_dir.jpg/inner.bmp",
                                       top + "/Sub1/y.jpg", top + "/Sub1/deep/x.bmp",
                                       top + "/sub2/z.gif"}));
    EXPECT_TRUE(deep.empty_folders.empty());
    // A link given by the user is the user's choice and is followed.
    EXPECT_EQ(paths_of(measure::Expand({top + "/link_to_sub2"}, true)),
              std::vector<QByteArray>({top + "/link_to_sub2/z.gif"}));
    EXPECT_EQ(measure::Expand({top + "/empty", top + "/b.jpg"}, true).empty_folders,
              std::vector<QByteArray>({top + "/empty"}));

    // The command line prints them in the same order.
    const Finished run = Run_Measure({"-r", "-j", "4", "."}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QList<QByteArray> printed;
    for (const QByteArray& line : Lines(run.out)) printed.append(line.left(line.indexOf(" - ")));
    EXPECT_EQ(printed, QList<QByteArray>({"./A.bmp", "./b.jpg", "./a_dir.jpg/inner.bmp",
                                          "./Sub1/y.jpg", "./Sub1/deep/x.bmp", "./sub2/z.gif"}));
}

// A sub-folder that cannot be read is one failure of its own; the rest is measured.
TEST(Measure_Folder, UnreadableSubFolderIsOneFailure) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("closed"));
    ASSERT_TRUE(Pattern(3, 2, 5).save(dir.filePath("a.bmp"), "BMP"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0), 0);
    const Finished run = Run_Measure({"-r", "."}, dir.path());
    ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0700);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Lines(run.out).size(), 1);
    EXPECT_TRUE(run.err.contains("./closed: Отказано в разрешении")) << run.err.toStdString();
}

TEST(Measure_Lists, NamesOneALineOrNulEnded) {
    const struct {
        const char* label;
        QByteArray list;
        bool null_separated;
        std::vector<QByteArray> names;
    } rows[] = {
        {"lines", "a.jpg\nb c.bmp\n", false, {"a.jpg", "b c.bmp"}},
        {"no_last_line_end", "a.jpg\nb.gif", false, {"a.jpg", "b.gif"}},
        {"blank_lines_name_nothing", "\n\na.jpg\n\n", false, {"a.jpg"}},
        {"spaces_are_kept", " a.jpg \n", false, {" a.jpg "}},
        {"empty", "", false, {}},
        {"nul_ended", QByteArray("a.jpg\0line\nbreak.bmp\0", 21), true, {"a.jpg", "line\nbreak.bmp"}},
        {"nul_last_unended", QByteArray("a.jpg\0b.gif", 11), true, {"a.jpg", "b.gif"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(measure::Split_Name_List(row.list, row.null_separated), row.names) << row.label;
}

// The manual pages carry what --help lists: every option, every exit status, every CSV column.
TEST(Measure_Options, ManualPagesCarryEveryOptionOfTheHelp) {
    const Finished help = Run_Measure({"--help"}, QDir::tempPath());
    ASSERT_EQ(help.exit_code, 0);
    const QString text = QString::fromUtf8(help.out);
    QStringList options;
    const QRegularExpression option(QStringLiteral("(?:^|[\\s,(\\[])(--?[a-zA-Z0-9][a-z-]*)"));
    for (auto match = option.globalMatch(text); match.hasNext();) {
        const QString name = match.next().captured(1);
        if (!options.contains(name)) options << name;
    }
    for (const char* expected : {"-f", "--format", "-j", "--jobs", "-r", "--recursive",
                                 "--files-from", "-0", "--null", "--no-progress", "-h", "--help",
                                 "-V", "--version"})
        EXPECT_TRUE(options.contains(QString::fromLatin1(expected))) << "--help lacks " << expected;

    for (const char* page : {"/dist/man/miravel-measure.1", "/dist/man/ru/miravel-measure.1"}) {
        QFile file(QStringLiteral(MIRAVEL_SOURCE_DIR) + QString::fromLatin1(page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page;
        // Man pages write each hyphen of an option as "\-".
        const QString troff = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"),
                                                                         QStringLiteral("-"));
        for (const QString& name : options)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|[^a-z-])") +
                                           QRegularExpression::escape(name) +
                                           QStringLiteral("([^a-z-]|$)"))
                            .match(troff)
                            .hasMatch())
                << page << " lacks " << name.toStdString();
        for (const char* status : {"0", "1", "2", "130"})
            EXPECT_TRUE(troff.contains(QStringLiteral("\n.B ") + QString::fromLatin1(status) + u'\n'))
                << page << " lacks exit status " << status;
        for (const QByteArray& column : measure::Csv_Header().trimmed().split(',')) {
            EXPECT_TRUE(troff.contains(QString::fromLatin1(column))) << page << " lacks " << column.data();
            EXPECT_TRUE(text.contains(QString::fromLatin1(column))) << "--help lacks " << column.data();
        }
    }
}

}  // namespace
