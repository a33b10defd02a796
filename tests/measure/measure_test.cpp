// miravel-measure on every system: output formats, options and exit statuses, parallel jobs,
// the real corpus, and the help with the manual pages. The cases about Linux facilities
// (signals, terminals, FIFOs, links, the dynamic linker) are in measure_cli_test.cpp.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <source_location>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "analysis/parallel_measure.h"
#include "common/errors.h"
#include "measure/measure_cli.h"
#include "measure_support.h"
#include "opening/get_extension.h"
#include "opening/picture_loader.h"
#include "support/hostile_pictures.h"

namespace {

using namespace miravel::test;
namespace measure = miravel::measure;

// The program's standard output is compared byte for byte with lines built inside the test
// process: Expected loads and measures the same file, and Expected_Text_Line puts the result's
// text after the path exactly as it was given on the command line.
TEST_F(Measure_Cli, TextLineIsTheResultsLogLine) {
    const Finished run = Run_Measure({"pattern.bmp", Awkward_Name()}, Folder());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QByteArray());
    const QList<QByteArray> lines = Lines(run.out);
    // The count is asserted, not just expected, because the lines are indexed below and an index
    // past the end of a QList is not allowed.
    ASSERT_EQ(lines.size(), 2);
    // The separator has to follow the locale the program ran in. Where that locale writes a
    // decimal comma, a fixed "." would make every line differ.
    const std::string point = Test_Decimal_Point();
    EXPECT_EQ(lines[0],
              Expected_Text_Line("pattern.bmp", Expected(Path("pattern.bmp")), point.c_str()));
    EXPECT_EQ(lines[1], Expected_Text_Line(Awkward_Name().toUtf8(), Expected(Path(Awkward_Name())),
                                           point.c_str()));
}


// Checks the CSV at two levels: the raw bytes of the quoted name, then the fields after Split_Csv
// has undone the quoting. Lines may cut the output at each '\n' only because none of the names
// here holds a line break.
TEST_F(Measure_Cli, CsvQuotesFieldsAndReadsBackTheSameDoubles) {
    const Finished run = Run_Measure(
        {"--format", "csv", "pattern.bmp", Awkward_Name(), "not_a_picture.jpg"}, Folder());
    // One file in three cannot be measured, which is enough for status 1. The file still gets its
    // row, so the output is the header and three rows.
    EXPECT_EQ(run.exit_code, 1);
    const QList<QByteArray> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4);
    // The rest of the test relies on this order: field 0 is the path, 1 and 2 are the size, 3 to 8
    // are the measures and 9 is the error.
    EXPECT_EQ(lines[0], "path,width,height,red,green,blue,brightness,contrast,sharpness,error");
    // The name in quotes, a quote of its own doubled.
    const QByteArray quoted = '"' + Awkward_Name().toUtf8().replace("\"", "\"\"") + '"';
    EXPECT_TRUE(lines[2].startsWith(quoted + ",5,9,")) << lines[2].data();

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
        // Values lists the measures in the order of columns 3 to 8, so expected[i] belongs to
        // fields[3 + i]. The comparison allows no tolerance. Read_Double accepts only a decimal
        // point and gives NaN for text not wholly a number; NaN equals nothing, so an empty field
        // or a decimal comma fails here.
        const std::vector<double> expected = Values(Expected(Path(rows[row].name)));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Read_Double(fields[3 + i]), expected[i]) << row << ' ' << i;
        EXPECT_EQ(fields[9], QByteArray());
    }
    // A failed file keeps all ten fields, so columns do not shift: the path first, eight empty
    // fields, and in the last the error number, a space and its description.
    const QList<QByteArray> failed = Split_Csv(lines[3]);
    ASSERT_EQ(failed.size(), 10);
    EXPECT_EQ(failed[0], "not_a_picture.jpg");
    for (int i = 1; i < 9; ++i) EXPECT_EQ(failed[i], QByteArray()) << i;
    EXPECT_EQ(failed[9], QByteArray::fromStdString("481 " + miravel::Error_Description(481)));
}

// JSON output has no header: three paths give three lines, each a complete document parsed on its
// own. The missing file makes the status 1 but still gets its line in its place.
TEST_F(Measure_Cli, JsonLinesParseAndReadBackTheSameDoubles) {
    const Finished run = Run_Measure(
        {"--format", "json", "pattern.bmp", Awkward_Name(), "missing.bmp"}, Folder());
    EXPECT_EQ(run.exit_code, 1);
    const QList<QByteArray> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3);
    // In the order of Values, so that names[i] and expected[i] below are the same measure.
    const char* names[] = {"red", "green", "blue", "brightness", "contrast", "sharpness"};
    const QString measured[] = {QStringLiteral("pattern.bmp"), Awkward_Name()};
    for (int row = 0; row < 2; ++row) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(lines[row], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[row].data();
        EXPECT_EQ(object["path"].toString(), measured[row]);
        // Qt reads the size straight from the file here, so the expected width and height do not
        // come from the program's own loader.
        const QImage image(Path(measured[row]));
        EXPECT_EQ(object["width"].toInteger(), image.width());
        EXPECT_EQ(object["height"].toInteger(), image.height());
        // An absent key gives an undefined value, for which isNull is false. The key "error" must
        // therefore be there and hold null.
        EXPECT_TRUE(object["error"].isNull());
        const std::vector<double> expected = Values(Expected(Path(measured[row])));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(object[names[i]].toDouble(std::nan("")), expected[i]) << names[i];
    }
    QJsonParseError error;
    const QJsonObject failed = QJsonDocument::fromJson(lines[2], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[2].data();
    EXPECT_EQ(failed["path"].toString(), QStringLiteral("missing.bmp"));
    // For a failure "error" is an object with a number and a description, where a measured file
    // has null. The six measures keep their keys and become null.
    EXPECT_EQ(failed["error"]["number"].toInt(), 53);
    EXPECT_EQ(failed["error"]["description"].toString().toStdString(), miravel::Error_Description(53));
    for (const char* name : names) EXPECT_TRUE(failed[name].isNull()) << name;
}


// One run of the program with what must come of it. The rows are filled by position, so the order
// of the fields matters; input stands last with a default because most rows have nothing to send
// and leave it out.
struct Status_Case {
    const char* label;
    QStringList args;
    int exit_code;
    int stdout_lines;      // -1: not checked
    // Text that is not empty needs only to occur somewhere in standard error, so a row can give
    // just the telling part of a message.
    const char* in_stderr;  // "" : standard error must stay empty
    QByteArray input = {};  // standard input
};

// GoogleTest finds this by its name and argument type when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const Status_Case& row, std::ostream* os) { *os << row.label; }

// Joins the folder of Measure_Cli with a table row as parameter. GoogleTest makes a new fixture
// for each row, so each case starts with a fresh folder and may add files to it.
class Measure_Status : public Measure_Cli, public ::testing::WithParamInterface<Status_Case> {};

TEST_P(Measure_Status, ExitStatusAndMessages) {
    const Status_Case& row = GetParam();
    // A BMP under a .jpg name that begins with a dash. It serves the rows about names that look
    // like options, and it is also the second picture found in the folder: "." gives two lines,
    // for pattern.bmp and -x.jpg, since .png is not among the extensions a folder is searched for.
    ASSERT_TRUE(QFile::copy(Path("pattern.bmp"), Path("-x.jpg")));
    // A tree with folders inside but no picture at any depth, for the rows that search "empty"
    // with and without -r. The text file written next shows that a file of another kind does not
    // count as an image.
    ASSERT_TRUE(QDir(Folder()).mkpath(QStringLiteral("empty/nothing/here")));
    Write_Bytes(Path("empty/notes.txt"), "no picture here\n");
    // The blank line in the middle must name nothing: this list gives two results and no error.
    Write_Bytes(Path("list.txt"), "pattern.bmp\n\n-x.jpg\n");
    const Finished run = Run_Measure(row.args, Folder(), Test_Locale(), {}, row.input);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err.toStdString();
    // Lines gives an empty list for empty output, so a row with 0 demands that nothing at all was
    // printed.
    if (row.stdout_lines >= 0) {
        EXPECT_EQ(Lines(run.out).size(), row.stdout_lines);
    }
    // The empty string needs a branch of its own, because every output contains it and the check
    // below would pass whatever was printed.
    if (*row.in_stderr == '\0') {
        EXPECT_EQ(run.err, QByteArray());
    } else {
        EXPECT_TRUE(run.err.contains(row.in_stderr)) << run.err.toStdString();
    }
}

// The label becomes the last part of the test's name, so it must be unique and made of letters,
// digits and underscores only. The row with NUL-ended names gives its length, as a QByteArray made
// from a bare literal would end at the first NUL: 11 bytes of pattern.bmp, 6 of -x.jpg and two
// NULs make 19.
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
        // Standard input is read once, as one thing: a picture ("-") or a list.
        Status_Case{"stdin_as_picture_and_list", {"-", "--files-from", "-"}, 2, 0,
                    "стандартный ввод (-) не может быть и изображением, и списком"},
        Status_Case{"stdin_as_two_pictures", {"-", "pattern.bmp", "-"}, 2, 0,
                    "стандартный ввод (-) можно указать только один раз"},
        Status_Case{"stdin_as_two_lists", {"--files-from=-", "--files-from", "-"}, 2, 0,
                    "стандартный ввод (-) можно указать только один раз"},
        Status_Case{"stdin_not_a_picture", {"-"}, 1, 0, "miravel-measure: -: Недопустимый рисунок\n",
                    "plain text, not a picture\n"},
        // A list's "-" is a file of that name, not standard input.
        Status_Case{"dash_in_a_list_is_a_file", {"--files-from", "-"}, 1, 0,
                    "miravel-measure: -: Файл не найден\n", "-\n"},
        // A folder without images is reported and fails the run, as a search that finds nothing.
        Status_Case{"folder_without_images", {"empty", "pattern.bmp"}, 1, 1,
                    "miravel-measure: empty: в папке нет изображений (.jpg, .jpeg, .bmp, .gif)\n"},
        Status_Case{"tree_without_images", {"-r", "empty"}, 1, 0,
                    "miravel-measure: empty: ни в папке, ни во вложенных папках нет изображений"},
        Status_Case{"csv_of_nothing_has_its_header", {"-f", "csv", "empty"}, 1, 1,
                    "в папке нет изображений"}),
    [](const auto& info) { return std::string(info.param.label); });

// "-" is the picture on standard input, also after "--"; "./-" is a file of that name.
TEST_F(Measure_Cli, DashIsThePictureOnStandardInput) {
    QFile picture(Path("pattern.bmp"));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const QByteArray bytes = picture.readAll();
    // The file called "-" holds the other picture, not the one sent on standard input. If the
    // program took one for the other, the measures would differ and the comparison would show it.
    ASSERT_TRUE(QFile::copy(Path(Awkward_Name()), Path("-")));
    const Measures from_file = Expected(Path("pattern.bmp"));
    const Measures named_dash = Expected(Path("-"));
    const std::string point = Test_Decimal_Point();
    // Each row gives the whole expected standard output, line ends included. In "among_files" the
    // file, standard input and a second file follow one another, so the order of the results is
    // checked as well.
    const struct {
        const char* label;
        QStringList args;
        QByteArray out;
    } rows[] = {
        {"alone", {"-"}, Expected_Text_Line("-", from_file, point.c_str()) + '\n'},
        {"among_files", {"./-", "-", "pattern.bmp"},
         Expected_Text_Line("./-", named_dash, point.c_str()) + '\n' +
             Expected_Text_Line("-", from_file, point.c_str()) + '\n' +
             Expected_Text_Line("pattern.bmp", from_file, point.c_str()) + '\n'},
        {"after_end_of_options", {"--jobs", "1", "--", "-"},
         Expected_Text_Line("-", from_file, point.c_str()) + '\n'},
    };
    for (const auto& row : rows) {
        // Every run is a new process with a standard input of its own, so the same bytes are sent
        // again each time.
        const Finished run = Run_Measure(row.args, Folder(), Test_Locale(), {}, bytes);
        EXPECT_EQ(run.exit_code, 0) << row.label << ": " << run.err.toStdString();
        EXPECT_EQ(run.out, row.out) << row.label;
        EXPECT_EQ(run.err, QByteArray()) << row.label;
    }
    const Finished csv = Run_Measure({"-f", "csv", "-"}, Folder(), Test_Locale(), {}, bytes);
    ASSERT_EQ(csv.exit_code, 0);
    // value() gives an empty array when the line or field is not there, so short output fails the
    // comparison instead of reading past the end of a list.
    EXPECT_EQ(Split_Csv(Lines(csv.out).value(1)).value(0), QByteArray("-"));
}

// A copy of the program without its module names the module it looks for as the system writes
// paths (on Windows with back slashes), whatever the size of the file it could not read.
TEST_F(Measure_Cli, AMissingModuleIsNamedInTheSystemsForm) {
    // A PNG larger than the first part the loader looks at. Together with the small PNG from SetUp
    // it covers a file seen whole in that part and one that goes beyond it.
    ASSERT_TRUE(Save_Large_Png(Path("large.png")));
    // The copy gets a folder to itself, so that no "modules" folder stands beside it. The pictures
    // stay in the fixture's folder, which is the working directory of the run.
    QTemporaryDir alone;
    ASSERT_TRUE(alone.isValid());
    const QString program = alone.filePath(QFileInfo(Measure_Program()).fileName());
    ASSERT_TRUE(QFile::copy(Measure_Program(), program));
    // Run_Measure starts the built program in its own place, so the copy is started by hand here,
    // with the same bare environment.
    QProcess process;
    process.setProcessEnvironment(Bare_Environment(Test_Locale()));
    process.setWorkingDirectory(Folder());
    process.start(program, {Awkward_Name(), QStringLiteral("large.png")});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 1);
    const QStringList err =
        QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // One line for each of the two pictures and nothing else. The end of the last line would leave
    // an empty piece, which SkipEmptyParts drops.
    ASSERT_EQ(err.size(), 2) << err.join(u'|').toStdString();
    // The expected text stops at the dot after the module's name, because the ending of a shared
    // library differs between systems. The folder is brought to native separators to match what
    // the program prints.
    const QString modules = QDir::toNativeSeparators(alone.filePath(QStringLiteral("modules"))) +
                            QDir::separator() + QStringLiteral("miravel_qt_formats.");
    for (const QString& line : err) EXPECT_TRUE(line.contains(modules)) << line.toStdString();
}

// Neither option needs a picture, so no fixture is used and any existing folder will do to run in.
// Both texts must go to standard output with status 0, leaving standard error empty.
TEST(Measure_Options, HelpAndVersionGoToStandardOutput) {
    const Finished help = Run_Measure({"--help"}, QDir::tempPath());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.startsWith("Использование: miravel-measure [ПАРАМЕТР]... ПУТЬ..."));
    EXPECT_EQ(help.err, QByteArray());
    const Finished version = Run_Measure({"--version"}, QDir::tempPath());
    EXPECT_EQ(version.exit_code, 0);
    // Compared whole, so this text has to be changed together with the program's version.
    EXPECT_EQ(version.out, QByteArray("miravel-measure 1.02\n"));
    EXPECT_EQ(version.err, QByteArray());
}


TEST(Measure_Jobs, AnyNumberOfJobsPrintsTheSameBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The sizes run from 20 by 30 to 163 by 19, so the pictures take unequal work and several jobs
    // can finish them in another order than they were started. The output must not show it.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(Pattern(20 + i * 13, 30 - i, quint32(i))
                        .save(dir.filePath(QStringLiteral("p%1.bmp").arg(i)), "BMP"));
    // Starts with the two letters of a BMP but has no valid header after them. One failure among
    // the good files puts the error lines under the same demand for a fixed order.
    Write_Bytes(dir.filePath("broken.bmp"), "BM not really");
    for (const char* format : {"text", "csv", "json"}) {
        const Finished one = Run_Measure({"--format", format, "--jobs", "1", "."}, dir.path());
        const Finished four = Run_Measure({"--format", format, "--jobs", "4", "."}, dir.path());
        EXPECT_EQ(one.exit_code, 1) << format;
        EXPECT_EQ(four.exit_code, 1) << format;
        // A lower bound that fits all three formats. The twelve pictures give 12 lines as text;
        // JSON adds a line for the broken file, and CSV adds that and the header. It keeps two
        // empty outputs from passing as equal.
        EXPECT_GE(Lines(one.out).size(), 12) << format;
        EXPECT_EQ(one.out, four.out) << format;
        EXPECT_EQ(one.err, four.err) << format;
    }
    // A single picture gets every processor for its analysis, with the same bits as one.
    ASSERT_TRUE(Pattern(1000, 700, 77).save(dir.filePath("large.bmp"), "BMP"));
    // The picture is saved only after the loop, so the runs over "." never meet it. One run is
    // held to a single job and the other leaves the number to the program; CSV carries the doubles
    // in full, so equal output means equal bits.
    const Finished single = Run_Measure({"--format", "csv", "--jobs", "1", "large.bmp"}, dir.path());
    const Finished spread = Run_Measure({"--format", "csv", "large.bmp"}, dir.path());
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_EQ(single.out, spread.out);
}


// The real corpus: every file gets exactly one answer, the same on every run and with any
// number of jobs; good files are measured, bad ones refused with an error line.
TEST(Measure_Corpus, EveryFileOneAnswerSameOnEveryRun) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const QString corpus = miravel::test::Corpus_Folder();
    const QStringList folders = {"good", "questionable", "bad"};
    // The first run leaves the number of jobs to the program and the second is held to one, so
    // comparing the two covers both repetition and the number of jobs.
    const Finished first = Run_Measure(QStringList{"--format", "json"} + folders, corpus);
    const Finished second =
        Run_Measure(QStringList{"--format", "json", "--jobs", "1"} + folders, corpus);
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.err, second.err);

    // The expected answers are worked out apart from the program: the plain files directly in each
    // folder whose extension Get_Extension accepts, written as folder/name just as the program
    // prints them.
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
        // A measured file has null under "error" and a refused one has an object. The bool is
        // added as 0 or 1, so failures ends as the number of refused files.
        const bool failed = object["error"].isObject();
        failures += failed;
        // Only "good" and "bad" settle the outcome beforehand. A file in "questionable" may be
        // measured or refused, as long as it is answered once and a refusal has its line on
        // standard error.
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
    // Both lists are sorted because the order is not the point here. Comparing the paths
    // themselves finds a file answered twice in place of another, which the equal counts above
    // would let through.
    answered.sort();
    files.sort();
    EXPECT_EQ(answered, files);
    // Together with the check inside the loop this means that each refusal has its one line and
    // standard error holds nothing more.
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
                items.push_back(
                    {QFile::encodeName(corpus + u'/' + folder + u'/' + name).toStdString(), 0});
    // The worker below loads items.front() again, which needs at least one item.
    ASSERT_FALSE(items.empty());
    // Largest first and then back again, so that small pictures land in larger used blocks.
    std::vector<miravel::measure::Item> order = items;
    // With files a, b, c the order becomes a b c c b a: the last file is measured twice in a row,
    // and on the way back each file follows the one that came after it before.
    order.insert(order.end(), items.rbegin(), items.rend());

    std::vector<miravel::measure::Outcome> fresh;
    // The answers to compare with are gathered on this thread before the worker starts to keep
    // memory.
    for (const auto& item : order) fresh.push_back(miravel::measure::Measure_File(item, 1));
    std::vector<miravel::measure::Outcome> reused;
    bool memory_reused = false;
    // Keeping is switched on before the worker's first picture and off again before the thread
    // ends. The results go into variables of the test captured by reference, which this thread
    // does not read until it has joined the worker.
    std::thread worker([&] {
        miravel::loading::Keep_Picture_Memory(true);
        for (const auto& item : order) reused.push_back(miravel::measure::Measure_File(item, 1));
        // The memory really is reused: the same picture again lands where it was.
        const QString path = QFile::decodeName(QByteArray::fromStdString(items.front().path));
        // Holds an address only to compare it. The picture it belonged to is gone by then, so it
        // must never be read through. The inner block ends that picture's life before the second
        // load; while both were alive they could not share the same place.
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
    // Both vectors must be as long as order, since one index runs through all three below.
    ASSERT_EQ(reused.size(), fresh.size());
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        SCOPED_TRACE(order[k].path);
        EXPECT_EQ(reused[k].measured, fresh[k].measured);
        EXPECT_EQ(reused[k].error_number, fresh[k].error_number);
        // The measures are compared without tolerance: a single pixel left over from an earlier
        // picture could shift the last bits of a result.
        EXPECT_EQ(reused[k].measures.Red, fresh[k].measures.Red);
        EXPECT_EQ(reused[k].measures.Green, fresh[k].measures.Green);
        EXPECT_EQ(reused[k].measures.Blue, fresh[k].measures.Blue);
        EXPECT_EQ(reused[k].measures.Brightness, fresh[k].measures.Brightness);
        EXPECT_EQ(reused[k].measures.Contrast, fresh[k].measures.Contrast);
        EXPECT_EQ(reused[k].measures.Sharpness, fresh[k].measures.Sharpness);
    }
    // Without this the comparisons above could all pass though no block was ever used twice, and
    // the test would show nothing about reuse.
    EXPECT_TRUE(memory_reused);
}


// The measures are compared as exact doubles, for a refused file too, so both ways of measuring
// must leave the same values after an error. A NaN in either outcome would count as a difference.
// Size and error description are not compared.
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
            const miravel::measure::Item item{
                QFile::encodeName(corpus + u'/' + folder + u'/' + name).toStdString(), 0};
            SCOPED_TRACE(item.path);
            // Measured first, while the limits still have their usual values, as the answer the
            // parallel run has to match.
            const miravel::measure::Outcome one = miravel::measure::Measure_File(item, 1);
            // The three limits are variables shared by the whole process, so they are saved,
            // changed for a single call and put back. Nothing that can leave the test early may
            // stand between the change and the restoring, or later tests would run with these
            // limits.
            const std::int64_t usual_pixels = miravel::analysis::detail::Parallel_Minimum_Pixels;
            const std::int64_t usual_side = miravel::analysis::detail::Parallel_Minimum_Side;
            const std::int64_t usual_band = miravel::analysis::detail::Streaming_Band_Rows;
            // With no minimum of pixels and a side of one, no picture is too small for several
            // threads, and bands of 16 rows cut even a low picture into several.
            miravel::analysis::detail::Parallel_Minimum_Pixels = 0;
            miravel::analysis::detail::Parallel_Minimum_Side = 1;
            miravel::analysis::detail::Streaming_Band_Rows = 16;
            const miravel::measure::Outcome several = miravel::measure::Measure_File(item, 4);
            miravel::analysis::detail::Parallel_Minimum_Pixels = usual_pixels;
            miravel::analysis::detail::Parallel_Minimum_Side = usual_side;
            miravel::analysis::detail::Streaming_Band_Rows = usual_band;
            Expect_Same_Outcome(several, one);
        }
}

// A photo-sized JPEG takes that way as it is, sequential or progressive.
TEST(Measure_Jobs, APhotoMeasuredWhileDecodedGivesTheAnswerOfOneThread) {
    // At 1600 by 1100 the picture has 1,760,000 pixels. The limits the corpus test lowers are left
    // alone here.
    const QImage photo = Pattern(1600, 1100, 3);
    for (const bool progressive : {false, true}) {
        miravel::test::Jpeg_Options options;
        options.progressive = progressive;
        const QByteArray jpeg = miravel::test::Encode_Jpeg(photo, options);
        // Measure_Loaded is given a way to load instead of a picture, so each call decodes the
        // JPEG anew. The lambda refers to jpeg, which must live as long as it is used.
        const auto load = [&jpeg] { return miravel::loading::Load_From_Memory(jpeg); };
        const miravel::measure::Outcome one = miravel::measure::Measure_Loaded(load, 1);
        // Two failures with the same error would also compare as equal, so the one-thread run must
        // first be known to have measured something.
        ASSERT_TRUE(one.measured);
        Expect_Same_Outcome(miravel::measure::Measure_Loaded(load, 8), one);
    }
}

// Free processors as a scripted system tells them, and what it was asked.
struct Scripted_Free {
    // Must hold at least one number before Free is called, since Free always reads an element.
    static inline std::vector<int> answers;
    static inline int asked = 0;
    // Installed as a plain function pointer, which can carry no object with it; that is why the
    // script and the count are static. The argument is ignored.
    static int Free(int) {
        ++asked;
        // The count has already gone up, so call n reads answer n - 1, and calls beyond the script
        // repeat its last answer. With {6, 2} the calls give 6, 2, 2 and so on.
        return answers[static_cast<std::size_t>(std::min<int>(asked, int(answers.size())) - 1)];
    }
};

// Taking only the free processors (miravel-measure's default) reaches the analysis, while the
// picture is decoded and when it is measured whole: the system is asked as the analysis starts,
// and again at its end unless nothing was free; the answer is that of one thread either way.
TEST(Measure_Jobs, TakingFreeProcessorsOnlyAsksTheSystemAndGivesTheAnswerOfOneThread) {
    const QImage photo = Pattern(1600, 1100, 5);
    const QByteArray jpeg = miravel::test::Encode_Jpeg(photo, {});
    const miravel::measure::Outcome one = miravel::measure::Measure_Loaded(
        [&jpeg] { return miravel::loading::Load_From_Memory(jpeg); }, 1);
    ASSERT_TRUE(one.measured);
    // Hands over a picture that is already complete, so there is no decoding during which it could
    // be measured. It is built anew on each call, since the Picture is given away as the result.
    const auto pixels = [&photo] {
        const QImage rgb = photo.convertToFormat(QImage::Format_RGB32);
        miravel::loading::Picture picture = miravel::loading::New_Picture(
            rgb.width(), rgb.height(), std::source_location::current());
        // Copied row by row because the two pictures may pad their rows differently. Only the
        // pixels are taken, 4 bytes each, so 1600 of them make 6400 bytes a row.
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(picture.Bits() + y * picture.Bytes_Per_Line(), rgb.constScanLine(y),
                        std::size_t(rgb.width()) * 4);
        return picture;
    };
    // The picture measured whole needs a reference of its own. JPEG is lossy, so the decoded
    // pixels are not those of photo and the two answers cannot be compared with each other.
    const miravel::measure::Outcome whole_one = miravel::measure::Measure_Loaded(pixels, 1);
    ASSERT_TRUE(whole_one.measured);
    // With one processor free there is nothing to share, so the system is asked once. With 6 and
    // then 2 it is asked at the start and at the end. With Thread_Share::All it must not be asked
    // at all, whatever the script holds.
    const struct {
        std::vector<int> free;
        miravel::analysis::Thread_Share share;
        int asked;
    } cases[] = {
        {{1}, miravel::analysis::Thread_Share::Free, 1},
        {{6, 2}, miravel::analysis::Thread_Share::Free, 2},
        {{6, 6}, miravel::analysis::Thread_Share::All, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "free " << c.free.front() << ", asked " << c.asked);
        // Script and count are static and outlive a case, so both are set anew each time.
        Scripted_Free::answers = c.free;
        Scripted_Free::asked = 0;
        miravel::analysis::detail::Free_Processors_Source = &Scripted_Free::Free;
        const miravel::measure::Outcome got = miravel::measure::Measure_Loaded(
            [&jpeg] { return miravel::loading::Load_From_Memory(jpeg); }, 8, c.share);
        // The count is saved before it goes back to 0 for the second measurement. Setting it to 0
        // also rewinds the script, because Free picks its answer by the count.
        const int asked_while_decoded = Scripted_Free::asked;
        Scripted_Free::asked = 0;
        // A picture measured whole: its pixels handed over at once.
        const miravel::measure::Outcome whole = miravel::measure::Measure_Loaded(pixels, 8, c.share);
        // The scripted source is taken out before anything is checked, so it does not stay
        // installed for later tests.
        miravel::analysis::detail::Free_Processors_Source = nullptr;
        Expect_Same_Outcome(got, one);
        Expect_Same_Outcome(whole, whole_one);
        EXPECT_EQ(asked_while_decoded, c.asked);
        EXPECT_EQ(Scripted_Free::asked, c.asked);
    }
}

// The pieces no real picture can reach: measures that are not finite, and odd text.
TEST(Measure_Formats, NonFiniteMeasuresBecomeEmptyOrNull) {
    measure::Outcome outcome;
    outcome.measured = true;
    outcome.width = 1;
    outcome.height = 1;
    // Filled in the order red, green, blue, brightness, contrast, sharpness: the three colours get
    // the values that are not finite, the others ordinary ones that must be unaffected.
    outcome.measures = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1.0, 0.1, 49.99999999999997};
    const QByteArray json = QByteArray::fromStdString(measure::Json_Line("p.bmp", outcome));
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.data();
    // JSON has no way to write NaN or an infinity. The keys must still be present, as isNull is
    // false for a missing one.
    EXPECT_TRUE(object["red"].isNull());
    EXPECT_TRUE(object["green"].isNull());
    EXPECT_TRUE(object["blue"].isNull());
    EXPECT_EQ(object["sharpness"].toDouble(), 49.99999999999997);
    // The three colours leave empty fields between their commas, the comma at the end stands
    // before the empty error field, and the line end belongs to what Csv_Line returns.
    EXPECT_EQ(measure::Csv_Line("p.bmp", outcome), "p.bmp,1,1,,,,1,0.1,49.99999999999997,\n");
}

// The values include the smallest positive double, 5e-324, and the double just below 50, which
// would read back as 50 if its text were cut too short. No comma may appear, whatever the locale,
// as it would split a CSV field.
TEST(Measure_Formats, ShortestNumbersReadBackExactly) {
    for (const double value : {0.0, 0.1, 1.0 / 3.0, 100.0, 5e-324, 5.572884202040002e-15,
                               49.99999999999997, std::nextafter(50.0, 0.0)}) {
        const std::string text = measure::Shortest_Number(value);
        EXPECT_EQ(text.find(','), std::string::npos) << text;
        EXPECT_EQ(Read_Double(QByteArray::fromStdString(text)), value) << text;
    }
}

TEST(Measure_Formats, JsonStringsEscapeEverythingNeeded) {
    // Each byte that cannot be part of valid UTF-8 becomes one U+FFFD of its own: ff and a c3 with
    // nothing after it give two, and the three bytes of an encoded surrogate give three.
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
        const QByteArray literal = QByteArray::fromStdString(measure::Json_String(row.bytes.toStdString()));
        // JSON forbids raw control characters inside a string. The cast is needed because char may
        // be signed, and the bytes of a Cyrillic letter would then be negative and fail the
        // comparison.
        for (const char c : literal) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << literal.data();
        QJsonParseError error;
        // QJsonDocument holds an object or an array, so the string is wrapped in brackets to be
        // parsed and is then read back as the first element.
        const QJsonArray array = QJsonDocument::fromJson("[" + literal + "]", &error).array();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << literal.data();
        EXPECT_EQ(array.at(0).toString(), row.decoded) << literal.data();
    }
}

// A path that is not valid UTF-8 prints with U+FFFD, which two names can share: its bytes are
// given too, and only for such a path.
TEST(Measure_Formats, JsonGivesTheBytesOfANameThatIsNotText) {
    // A measured and a failed outcome, because the two lines are built with different content and
    // the rule about the bytes has to hold in both.
    measure::Outcome measured;
    measured.measured = true;
    measured.width = 2;
    measured.height = 3;
    measure::Outcome failed;
    failed.error_number = 53;
    failed.error_description = "Файл не найден";
    // The two names with ff and fe both print as "a", U+FFFD and ".bmp"; only path_base64 tells
    // them apart. The Cyrillic name shows that letters beyond ASCII alone do not call for it.
    const struct {
        QByteArray path;
        bool bytes_given;
    } rows[] = {
        {"plain.bmp", false},         {"путь/фото.jpg", false},    {"a\xff.bmp", true},
        {"a\xfe.bmp", true},          {"\xed\xa0\x80.gif", true},  // a lone surrogate (WTF-8)
        {"cut\xd0.jpg", true},
    };
    for (const auto& row : rows) {
        for (const measure::Outcome* outcome : {&measured, &failed}) {
            const QByteArray line =
                QByteArray::fromStdString(measure::Json_Line(row.path.toStdString(), *outcome));
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << line.data();
            EXPECT_EQ(object.contains("path_base64"), row.bytes_given) << line.data();
            if (row.bytes_given) {
                // With this option a character that is not Base64 makes the whole result empty,
                // where the default would skip it, so a damaged field cannot pass.
                EXPECT_EQ(QByteArray::fromBase64(object["path_base64"].toString().toLatin1(),
                                                 QByteArray::AbortOnBase64DecodingErrors),
                          row.path)
                    << line.data();
            }
            EXPECT_EQ(object["path"].toString(), QString::fromUtf8(row.path)) << line.data();
        }
    }
}

TEST(Measure_Formats, CsvFieldsQuotedOnlyWhenNeeded) {
    // A comma, a quote, a line feed or a carriage return calls for quotes, and a quote inside is
    // doubled. A space does not, and an empty field stays empty without quotes.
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
    for (const auto& row : rows)
        EXPECT_EQ(measure::Csv_Field(row.field.toStdString()), row.written.toStdString());
}


TEST(Measure_Lists, NamesOneALineOrNulEnded) {
    // Lists holding a NUL are given with their length, or the string would end at the first one:
    // "a.jpg" and its NUL take 6 bytes, "line", a line feed and "break.bmp" take 14, and the last
    // NUL makes 21. With NUL as the separator a line feed is part of the name.
    const struct {
        const char* label;
        std::string list;
        bool null_separated;
        std::vector<std::string> names;
    } rows[] = {
        {"lines", "a.jpg\nb c.bmp\n", false, {"a.jpg", "b c.bmp"}},
        {"no_last_line_end", "a.jpg\nb.gif", false, {"a.jpg", "b.gif"}},
        {"blank_lines_name_nothing", "\n\na.jpg\n\n", false, {"a.jpg"}},
        {"spaces_are_kept", " a.jpg \n", false, {" a.jpg "}},
        {"empty", "", false, {}},
        {"nul_ended", std::string("a.jpg\0line\nbreak.bmp\0", 21), true, {"a.jpg", "line\nbreak.bmp"}},
        {"nul_last_unended", std::string("a.jpg\0b.gif", 11), true, {"a.jpg", "b.gif"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(measure::Split_Name_List(row.list, row.null_separated), row.names) << row.label;
}

// A list comes in pieces of any size: wherever the pieces are cut, the same names come out.
TEST(Measure_Lists, NamesCutAnywhereComeOutTheSame) {
    const struct {
        const char* label;
        std::string list;
        bool null_separated;
    } rows[] = {
        {"lines", "a.jpg\nb c.bmp\n\n\nлист.gif\nlast", false},
        {"nul_ended", std::string("a.jpg\0line\nbreak.bmp\0\0z.gif\0", 28), true},
    };
    for (const auto& row : rows) {
        const std::vector<std::string> whole = measure::Split_Name_List(row.list, row.null_separated);
        // Guards against a comparison of empty lists, which would be equal however the pieces were
        // cut.
        ASSERT_GE(whole.size(), 3u) << row.label;
        // From one byte at a time up to the whole list at once. The small sizes also cut between
        // the two bytes of a Cyrillic letter and between neighbouring separators; substr shortens
        // the last piece when less is left.
        for (std::size_t piece = 1; piece <= row.list.size(); ++piece) {
            // A name begun in one piece is carried over to the next inside the splitter, so each
            // size needs a new one. Finish must follow the last Add, as it gives out a final name
            // with no separator after it, such as "last" in the first row.
            measure::Name_Splitter splitter(row.null_separated);
            std::vector<measure::Listed_Name> names;
            for (std::size_t at = 0; at < row.list.size(); at += piece)
                splitter.Add(std::string_view(row.list).substr(at, piece), names);
            splitter.Finish(names);
            std::vector<std::string> got;
            for (const measure::Listed_Name& name : names) {
                EXPECT_FALSE(name.too_long) << row.label;
                got.push_back(name.name);
            }
            EXPECT_EQ(got, whole) << row.label << ", pieces of " << piece;
        }
    }
}

// A list without separators (a device of zeros read without -0) would otherwise be one name as
// large as memory: a name over the longest is skipped and said to be so, the names around it
// kept.
TEST(Measure_Lists, ANameOverTheLongestIsSkippedAndNamed) {
    const std::size_t longest = 8;
    // The limit is 8 bytes and 8 still fit. In "over_across_pieces" the first two pieces make
    // exactly 8, the third goes over, and "def" is dropped with the rest up to the line end, after
    // which "z" is an ordinary name. A skipped name leaves an entry with empty text and too_long
    // set.
    const struct {
        const char* label;
        std::vector<std::string> pieces;
        std::vector<measure::Listed_Name> names;
    } rows[] = {
        {"exactly_the_longest", {"12345678\n"}, {{"12345678", false}}},
        {"one_over", {"a\n123456789\nb"}, {{"a", false}, {"", true}, {"b", false}}},
        {"over_across_pieces", {"1234", "5678", "9abc", "def\nz\n"}, {{"", true}, {"z", false}}},
        {"over_and_unended", {"x\n", "123456789012"}, {{"x", false}, {"", true}}},
    };
    for (const auto& row : rows) {
        measure::Name_Splitter splitter(false, longest);
        std::vector<measure::Listed_Name> names;
        for (const std::string& piece : row.pieces) splitter.Add(piece, names);
        splitter.Finish(names);
        EXPECT_EQ(names, row.names) << row.label;
    }
    // The command line says which list held it and goes on with the rest.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(Pattern(3, 3, 1).save(dir.filePath("p.bmp"), "BMP"));
    // One byte over the program's real limit. The same picture is listed before and after it, so
    // two lines of output show that reading went on, and also that a path listed twice is measured
    // twice.
    const std::string huge(measure::Longest_Listed_Name + 1, 'n');
    Write_Bytes(dir.filePath("list.txt"), QByteArray::fromStdString("p.bmp\n" + huge + "\np.bmp\n"));
    const Finished run = Run_Measure({"--files-from", "list.txt"}, dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Lines(run.out).size(), 2);
    // The whole of standard error is compared: it gives the list and the limit but not the long
    // name itself.
    EXPECT_EQ(run.err, QByteArray("miravel-measure: list.txt: имя длиннее ") +
                           QByteArray::number(qulonglong(measure::Longest_Listed_Name)) +
                           " байт пропущено\n");
}

// The manual pages carry what --help lists: every option, every exit status, every CSV column.
TEST(Measure_Options, ManualPagesCarryEveryOptionOfTheHelp) {
    const Finished help = Run_Measure({"--help"}, QDir::tempPath());
    ASSERT_EQ(help.exit_code, 0);
    const QString text = QString::fromUtf8(help.out);
    QStringList options;
    // An option counts only at the start of the text or after a space, comma or opening bracket,
    // so the hyphen in "miravel-measure" starts none. A letter or digit must follow the dashes,
    // which leaves out a lone "-", and the name ends before a "=".
    const QRegularExpression option(QStringLiteral("(?:^|[\\s,(\\[])(--?[a-zA-Z0-9][a-z-]*)"));
    for (auto match = option.globalMatch(text); match.hasNext();) {
        const QString name = match.next().captured(1);
        if (!options.contains(name)) options << name;
    }
    // Were the expression to find nothing, the loops over the pages would have nothing to check
    // and would pass. These names make sure that the options really were collected.
    for (const char* expected : {"-f", "--format", "-j", "--jobs", "-r", "--recursive",
                                 "--files-from", "-0", "--null", "--no-progress", "-h", "--help",
                                 "-V", "--version", "--report"})
        EXPECT_TRUE(options.contains(QString::fromLatin1(expected))) << "--help lacks " << expected;

    for (const char* page : {"/dist/man/miravel-measure.1", "/dist/man/ru/miravel-measure.1"}) {
        QFile file(QStringLiteral(MIRAVEL_SOURCE_DIR) + QString::fromLatin1(page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page;
        // Man pages write each hyphen of an option as "\-".
        const QString troff = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"),
                                                                         QStringLiteral("-"));
        // The name must stand by itself, with no small letter or hyphen on either side. Otherwise
        // "-r" would be found inside "--recursive" or "--report" and a page that lacks it would
        // pass.
        for (const QString& name : options)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|[^a-z-])") +
                                           QRegularExpression::escape(name) +
                                           QStringLiteral("([^a-z-]|$)"))
                            .match(troff)
                            .hasMatch())
                << page << " lacks " << name.toStdString();
        // Each status has to be alone on a line with the bold macro .B, so a digit elsewhere in
        // the page does not count.
        for (const char* status : {"0", "1", "2", "130", "141", "143"})
            EXPECT_TRUE(troff.contains(QStringLiteral("\n.B ") + QString::fromLatin1(status) + u'\n'))
                << page << " lacks exit status " << status;
        // trimmed takes off the header's line end, which would otherwise stay attached to the last
        // column's name and never be found in the page or the help.
        for (const QByteArray& column : QByteArray::fromStdString(measure::Csv_Header()).trimmed().split(',')) {
            EXPECT_TRUE(troff.contains(QString::fromLatin1(column))) << page << " lacks " << column.data();
            EXPECT_TRUE(text.contains(QString::fromLatin1(column))) << "--help lacks " << column.data();
        }
    }
}

}  // namespace
