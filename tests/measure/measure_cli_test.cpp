// miravel-measure and the facilities of Linux: the shell's words taken as they are, the libraries the dynamic linker loads and the
// module of Qt's formats, the locale from LC_ALL, FIFOs, links, names that are not valid text and unreadable folders, a
// closed pipe, the absence of a display, interrupts by signal and the progress line on a
// terminal. What holds on every system is in measure_test.cpp.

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
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "measure/measure_cli.h"
#include "measure_support.h"
#include "platform/console.h"

namespace {

using namespace miravel::test;
namespace measure = miravel::measure;

// No library of Qt's is loaded for start-up or for the formats of our own decoders (JPEG, BMP,
// GIF): Qt, and the windowing system's libraries its graphics bring, come only with the readers'
// module, for a file that only Qt's readers know. The dynamic linker names every library it
// loads.
TEST_F(Measure_Cli, LoadsQtOnlyForFormatsOnlyQtReads) {
    ASSERT_TRUE(Pattern(6, 4, 3).save(Path("pattern.jpg"), "JPEG"));
    {
        // One white pixel (Qt writes no GIF).
        QFile gif(Path("pattern.gif"));
        ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
        gif.write(QByteArray("GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0,\0\0\0\0\x01\0\x01\0\0"
                             "\x02\x02\x44\x01\0;", 35));
    }
    const struct {
        QStringList args;
        int exit_code;
        qsizetype lines;
        bool qt;
    } cases[] = {
        {{"--version"}, 0, 1, false},
        {{"pattern.bmp", "pattern.jpg", "pattern.gif"}, 0, 3, false},
        {{"--format", "csv", "pattern.jpg", "missing.bmp"}, 1, 3, false},
        {{"pattern.jpg", Awkward_Name()}, 0, 2, true},
    };
    for (const auto& c : cases) {
        const Finished run = Run_Measure(c.args, Folder(), QStringLiteral("C.UTF-8"), {}, {},
                                         {QStringLiteral("LD_DEBUG=files")});
        const std::string args = c.args.join(u' ').toStdString();
        EXPECT_EQ(run.exit_code, c.exit_code) << args;
        EXPECT_EQ(Lines(run.out).size(), c.lines) << args;
        EXPECT_EQ(run.err.contains("file=libQt6"), c.qt) << args;
        EXPECT_EQ(run.err.contains("file=libQt6Gui.so"), c.qt) << args;
        EXPECT_EQ(run.err.contains("/modules/miravel_qt_formats.so"), c.qt) << args;
        EXPECT_TRUE(run.err.contains("file=libjpeg.so")) << args;
    }
}

// A copy of the program without its module still measures what our decoders read, and says of
// any other file which module it lacks, small or large (a large one is judged by its first
// bytes before the rest is read); a module of that name in the working folder is never loaded
// in its place.
TEST_F(Measure_Cli, WithoutItsModuleSaysSoAndNeverTakesOneFromTheWorkingFolder) {
    ASSERT_TRUE(Save_Large_Png(Path("large.png")));
    QTemporaryDir alone;
    ASSERT_TRUE(alone.isValid());
    const QString program = alone.filePath(QStringLiteral("miravel-measure"));
    ASSERT_TRUE(QFile::copy(Measure_Program(), program));
    const QString module = QStringLiteral("modules/miravel_qt_formats.so");
    ASSERT_TRUE(QDir(Folder()).mkdir(QStringLiteral("modules")));
    ASSERT_TRUE(QFile::copy(miravel::test::Bin_Folder() + u'/' + module, Path(module)));

    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(Folder());
    process.start(program,
                  {QStringLiteral("pattern.bmp"), Awkward_Name(), QStringLiteral("large.png")});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 1);
    const QList<QByteArray> lines = Lines(process.readAllStandardOutput());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("pattern.bmp - ")) << lines[0].data();
    const QStringList err =
        QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& name : {Awkward_Name(), QStringLiteral("large.png")}) {
        const QStringList said = err.filter(name);
        ASSERT_EQ(said.size(), 1) << name.toStdString() << ": " << err.join(u'|').toStdString();
        EXPECT_TRUE(said[0].contains(alone.filePath(module))) << said[0].toStdString();
    }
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

// The folder's images only: not the text file, the name without a dot, the folder named like
// a picture, the FIFO or the dangling link; sorted without regard to letter case, and the two
// names that differ only in case kept in a fixed order.
// The shell has expanded its wildcards: a * or ? left in a word is part of a name, even where
// files would match it.
TEST(Measure_Wildcards, TheShellsWordsAreTakenAsTheyAre) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"a.gif", "b.gif"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const std::string pattern = (dir.path() + QStringLiteral("/*.gif")).toStdString();
    const std::string one = (dir.path() + QStringLiteral("/?.gif")).toStdString();
    char program[] = "miravel-measure", option[] = "--report";
    std::string word = pattern;
    char* argv[] = {program, option, word.data(), nullptr};
    EXPECT_EQ(miravel::platform::Wildcard_Arguments(3, argv), std::vector<bool>({false, false}));
    EXPECT_EQ(miravel::platform::Wildcard_Matches(pattern), std::vector<std::string>({pattern}));
    const measure::Parsed parsed = measure::Parse_Arguments({"-f", "csv", pattern, one}, {true, true, true, true});
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.paths, std::vector<std::string>({pattern, one}));
}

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

    const std::vector<std::string> expected = {"A.jpg", "a.jpg", "B.bmp", "c.jpeg", "link.gif",
                                               "x.GIF"};
    EXPECT_EQ(measure::Folder_Images(QFile::encodeName(dir.path()).toStdString()), expected);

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
        // Only the name that is no text needs its bytes given, and they are exactly its own.
        EXPECT_EQ(object.contains("path_base64"), i == 2) << objects[i].data();
        if (i == 2) {
            EXPECT_EQ(QByteArray::fromBase64(object["path_base64"].toString().toLatin1()),
                      "./" + names[2]);
        }
    }
}


// A picture on standard input followed by zeros without end (a pipe whose writer goes on) is
// read no further than the picture: measured, and the run ends. Under a limit of 2 GB of
// address space, so that reading on fails soon (7) instead of filling the memory.
TEST_F(Measure_Cli, APictureOnStandardInputIsReadNoFurtherThanThePicture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps terabytes of shadow: no address-space limit fits";
#endif
    ASSERT_TRUE(Pattern(37, 23, 4).save(Path("s.jpg"), "JPG"));
    for (const char* name : {"pattern.bmp", "s.jpg"}) {
        QProcess process;
        process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
        process.start(QStringLiteral("bash"),
                      {"-c", "ulimit -v 2000000; { cat \"$1\"; cat /dev/zero; } | \"$2\" -f csv -",
                       "bash", Path(name), Measure_Program()});
        ASSERT_TRUE(process.waitForFinished(60000)) << name;
        const QList<QByteArray> rows = Lines(process.readAllStandardOutput());
        ASSERT_EQ(rows.size(), 2) << name;
        EXPECT_TRUE(rows[1].startsWith("-,")) << rows[1].toStdString();
        EXPECT_TRUE(rows[1].endsWith(",")) << "not measured: " << rows[1].toStdString();
        EXPECT_EQ(process.exitCode(), 0) << name;
    }
}

// A FIFO named like a picture is refused before it is opened: opening it would wait for a
// writer for ever.
TEST_F(Measure_Cli, AFifoNamedLikeAPictureIsRefused) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.jpg")).constData(), 0600), 0);
    const Finished run = Run_Measure({"fifo.jpg"}, Folder());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Lines(run.out).size(), 0);
    EXPECT_EQ(run.err, QByteArray("miravel-measure: fifo.jpg: Ошибка доступа к пути/файлу\n"));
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
    process.start(Measure_Program(), {"pattern.bmp"});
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

// Whether the process ended by `signal` itself, as a shell sees it (130 for SIGINT, 143 for
// SIGTERM), not by exiting with a status of its own.
void Expect_Ended_By(const QProcess& process, int signal) {
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "exited with " << process.exitCode();
    EXPECT_EQ(process.exitCode(), signal);
}

// Interrupted in the middle of a long run: the lines already printed are whole, and it stops
// early, ended by the signal.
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
    process.start(Measure_Program(), args);
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(60000))
        out += process.readAllStandardOutput();
    ASSERT_TRUE(out.contains('\n'));
    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam()), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    out += process.readAllStandardOutput();

    Expect_Ended_By(process, GetParam());
    EXPECT_TRUE(out.endsWith('\n'));
    const QList<QByteArray> lines = Lines(out);
    EXPECT_LT(lines.size(), 80000);
    const QRegularExpression whole(QStringLiteral(
        "^d/[0-3]\\.bmp - Красный: \\d+\\.\\d\\d%, .*; Резкость: \\d+\\.\\d\\d%\\.$"));
    for (const QByteArray& line : lines)
        ASSERT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << line.data();
}

// Whether the process has its own handler for `signal` in place (its status lists it as caught).
bool Catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Interrupted while the list of names on standard input is still coming (typed on the
// terminal, or from a pipe whose writer goes on): the name that came is measured at once, and
// the program stops waiting for the rest and ends by the signal.
TEST_P(Measure_Interrupt, EndsTheWaitForAListOnStandardInput) {
    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.start(Measure_Program(), {"--files-from", "-"});
    ASSERT_TRUE(process.waitForStarted());
    process.write("first.bmp\n");
    ASSERT_TRUE(process.waitForBytesWritten(60000));
    // Signalled once it handles the signal: before that the signal would simply kill it.
    for (int round = 0; round < 6000 && !Catches(process.processId(), GetParam()); ++round)
        QThread::msleep(10);
    ASSERT_TRUE(Catches(process.processId(), GetParam()));
    // Its row is out: the program now waits for more of the list.
    const QByteArray said = "miravel-measure: first.bmp: Файл не найден\n";
    QByteArray err;
    for (int round = 0; round < 600 && err != said; ++round) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    ASSERT_EQ(err, said);
    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam()), 0);
    const bool finished = process.waitForFinished(30000);
    process.closeWriteChannel();
    if (!finished) process.waitForFinished(60000);
    ASSERT_TRUE(finished) << "still waiting for the list after the interrupt";
    Expect_Ended_By(process, GetParam());
    EXPECT_EQ(process.readAllStandardError(), QByteArray());
}

// Reads standard output until it holds `lines` line ends (bounded), and returns all of it.
QByteArray Read_Lines(QProcess& process, QByteArray& out, qsizetype lines) {
    for (int round = 0; round < 600 && out.count('\n') < lines; ++round) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    return out;
}

// The names of a list are measured as they come: each row is out while the list still goes on
// (a program that lists them slowly, or never ends), in the list's order; one interrupt then
// ends it after those rows.
TEST_P(Measure_Interrupt, AListIsMeasuredWhileItIsStillComing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Pattern(4 + i, 3, quint32(i)).save(dir.filePath(QStringLiteral("%1.bmp").arg(i)), "BMP"));
    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(dir.path());
    process.start(Measure_Program(), {"-f", "csv", "--files-from", "-"});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    QList<QByteArray> expected = {"path"};
    for (const char* name : {"2.bmp", "0.bmp", "missing.bmp", "1.bmp"}) {
        process.write(QByteArray(name) + '\n');
        expected.append(name);
        Read_Lines(process, out, expected.size());
        ASSERT_EQ(out.count('\n'), expected.size()) << "no row for " << name << " before the list ends";
    }
    QList<QByteArray> printed;
    for (const QByteArray& line : Lines(out)) printed.append(Split_Csv(line).value(0));
    EXPECT_EQ(printed, expected);
    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam()), 0);
    const bool finished = process.waitForFinished(30000);
    process.closeWriteChannel();
    if (!finished) process.waitForFinished(60000);
    ASSERT_TRUE(finished);
    Expect_Ended_By(process, GetParam());
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
}

// Started with the signal ignored (a shell's background job of a script): it stays ignored and
// the run goes on to the list's end.
TEST_P(Measure_Interrupt, IgnoredWhenStartedStaysIgnored) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(Pattern(4, 3, 1).save(dir.filePath("p.bmp"), "BMP"));
    const int signal = GetParam();
    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(dir.path());
    process.setChildProcessModifier([signal] { ::signal(signal, SIG_IGN); });
    process.start(Measure_Program(), {"--files-from", "-"});
    ASSERT_TRUE(process.waitForStarted());
    process.write("p.bmp\n");
    QByteArray out;
    Read_Lines(process, out, 1);
    ASSERT_EQ(out.count('\n'), 1);
    EXPECT_FALSE(Catches(process.processId(), signal));
    ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
    process.write("p.bmp\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    out += process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(Lines(out).size(), 2);
}

// Ctrl+C at a terminal reaches the shell and the program alike; a shell goes on with its loop
// when the program ends with a status of its own (it took the program to have handled the
// interrupt), and stops when the program ended by the signal.
TEST(Measure_Interrupt_Shell, CtrlCStopsAShellLoopAroundIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("d"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Pattern(300, 200, quint32(i)).save(dir.filePath(QStringLiteral("d/%1.bmp").arg(i)), "BMP"));
    QByteArray list;
    for (int i = 0; i < 20000; ++i) list += "d\n";
    Write_Bytes(dir.filePath("list.txt"), list);
    QProcess shell;
    shell.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    shell.setWorkingDirectory(dir.path());
    // A group of its own, as a terminal's foreground job is, so that the test can signal it all.
    shell.setChildProcessModifier([] { ::setpgid(0, 0); });
    shell.start(QStringLiteral("bash"),
                {"-c", "for i in 1 2 3; do \"$0\" -j 2 --files-from list.txt; echo \"round $i\" >&2; done",
                 Measure_Program()});
    ASSERT_TRUE(shell.waitForStarted());
    QByteArray out;
    Read_Lines(shell, out, 1);
    ASSERT_TRUE(out.contains('\n'));
    ASSERT_EQ(::kill(-pid_t(shell.processId()), SIGINT), 0);
    const bool finished = shell.waitForFinished(30000);
    if (!finished) ::kill(-pid_t(shell.processId()), SIGKILL);
    shell.waitForFinished(30000);
    ASSERT_TRUE(finished) << "the loop went on";
    EXPECT_EQ(shell.readAllStandardError(), QByteArray());
    Expect_Ended_By(shell, SIGINT);
}

// The list is read only as far as the rows are printed: with nobody reading the output, the
// program soon stops taking names, so that an endless list costs no more memory than the jobs
// at work; and once both ends move again, every name gets its row, in order.
TEST_F(Measure_Cli, AListIsReadNoFurtherThanTheRowsPrinted) {
    // A write to a program that died must fail here, not end the test's process.
    struct Sigpipe_Ignored {
        Sigpipe_Ignored() { before = ::signal(SIGPIPE, SIG_IGN); }
        ~Sigpipe_Ignored() { ::signal(SIGPIPE, before); }
        sighandler_t before;
    } const ignored;
    int list[2], rows[2];
    ASSERT_EQ(::pipe2(list, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(rows, O_CLOEXEC), 0);
    QProcess process;
    process.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    process.setWorkingDirectory(Folder());
    process.setChildProcessModifier([list, rows] {
        ::dup2(list[0], STDIN_FILENO);
        ::dup2(rows[1], STDOUT_FILENO);
    });
    process.start(Measure_Program(), {"-j", "2", "-f", "csv", "--files-from", "-"});
    ::close(list[0]);
    ::close(rows[1]);
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_EQ(::fcntl(list[1], F_SETFL, O_NONBLOCK), 0);
    const QByteArray name = "pattern.bmp\n";
    const qint64 limit = qint64(16) << 20;
    qint64 taken = 0;
    QByteArray pending;
    // Names until the program takes none for two seconds.
    for (;;) {
        if (pending.isEmpty()) pending = name.repeated(1024);
        const ssize_t wrote = ::write(list[1], pending.constData(), std::size_t(pending.size()));
        if (wrote > 0) {
            taken += wrote;
            pending.remove(0, wrote);
            if (taken > limit) break;
            continue;
        }
        pollfd room{list[1], POLLOUT, 0};
        if (::poll(&room, 1, 2000) == 0) break;
    }
    EXPECT_LT(taken, limit) << "the whole list was read with nobody printing its rows";
    // The rest of the names, then the end of the list; every row read back.
    ASSERT_EQ(::fcntl(list[1], F_SETFL, 0), 0);
    // What the last write left of its names.
    const QByteArray rest = pending;
    std::thread writer([&] {
        qint64 at = 0;
        while (at < rest.size()) {
            const ssize_t wrote = ::write(list[1], rest.constData() + at, std::size_t(rest.size() - at));
            if (wrote <= 0) break;
            at += wrote;
        }
        ::close(list[1]);
    });
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(rows[0], buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, got);
    }
    writer.join();
    ::close(rows[0]);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QList<QByteArray> lines = Lines(out);
    ASSERT_EQ(lines.size(), (taken + rest.size()) / name.size() + 1);
    for (qsizetype i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(lines[i].startsWith("pattern.bmp,13,7,")) << i << ": " << lines[i].data();
}

// A list may come from anything readable, as other tools' lists of names do; the pictures keep
// their own rule (a FIFO named like one is refused, above).
TEST_F(Measure_Cli, AListComesFromAnythingReadable) {
    const struct {
        const char* label;
        const char* script;  // run by bash, the program as $0
        int exit_code;
        qsizetype lines;
        const char* in_stderr;
    } rows[] = {
        {"process_substitution", "\"$0\" --files-from <(printf 'pattern.bmp\\n')", 0, 1, ""},
        {"dev_stdin_from_a_pipe", "printf 'pattern.bmp\\n' | \"$0\" --files-from /dev/stdin", 0, 1, ""},
        {"fifo", "mkfifo names && { printf 'pattern.bmp\\n' > names & } && \"$0\" --files-from names",
         0, 1, ""},
        {"dev_null", "\"$0\" --files-from /dev/null", 0, 0, ""},
        {"pipe_then_paths", "printf 'pattern.bmp\\n' | \"$0\" pattern.bmp --files-from /dev/fd/0", 0, 2, ""},
        {"a_folder", "\"$0\" --files-from . pattern.bmp", 1, 1,
         "miravel-measure: .: Ошибка доступа к пути/файлу\n"},
        {"missing", "\"$0\" --files-from nolist", 1, 0, "miravel-measure: nolist: Файл не найден\n"},
    };
    for (const auto& row : rows) {
        QFile::remove(Path("names"));
        QProcess shell;
        shell.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
        shell.setWorkingDirectory(Folder());
        shell.start(QStringLiteral("bash"), {"-c", QString::fromUtf8(row.script), Measure_Program()});
        ASSERT_TRUE(shell.waitForFinished(60000)) << row.label;
        EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit) << row.label;
        const QByteArray err = shell.readAllStandardError();
        EXPECT_EQ(shell.exitCode(), row.exit_code) << row.label << ": " << err.toStdString();
        EXPECT_EQ(Lines(shell.readAllStandardOutput()).size(), row.lines) << row.label;
        EXPECT_EQ(err, QByteArray(row.in_stderr)) << row.label;
    }
}

// A reader of the output that goes away ends the program by SIGPIPE, as it does any writer to
// a pipe (a shell shows 141); only where SIGPIPE is ignored does it exit with 1 (above).
TEST_F(Measure_Cli, AClosedOutputEndsItBySigpipe) {
    QByteArray list;
    for (int i = 0; i < 5000; ++i) list += "pattern.bmp\n";
    Write_Bytes(Path("list.txt"), list);
    QProcess shell;
    shell.setProcessEnvironment(Bare_Environment(QStringLiteral("C.UTF-8")));
    shell.setWorkingDirectory(Folder());
    shell.start(QStringLiteral("bash"),
                {"-c", "\"$0\" --files-from list.txt | head -c1 >/dev/null; echo \"${PIPESTATUS[0]}\"",
                 Measure_Program()});
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.readAllStandardOutput(), QByteArray("141\n"));
    EXPECT_EQ(shell.readAllStandardError(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(Signals, Measure_Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Runs the program with standard error on a pseudo-terminal of the kind `term` names and
// returns what the terminal got.
QByteArray Terminal_Stderr(const QStringList& args, const QString& folder,
                           const QString& term = QStringLiteral("xterm")) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    QProcess process;
    QProcessEnvironment env = Bare_Environment(QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("TERM"), term);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    process.start(Measure_Program(), args);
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

// A terminal that cannot erase to the line's end (TERM=dumb) would show the escape as it is:
// the line is drawn over with spaces instead, and the last one cleared the same way.
TEST_F(Measure_Cli, ProgressOnADumbTerminalIsDrawnOverWithSpaces) {
    QByteArray list;
    for (int i = 0; i < 400; ++i) list += "pattern.bmp\n" + Awkward_Name().toUtf8() + '\n';
    Write_Bytes(Path("list.txt"), list);
    const QByteArray shown = Terminal_Stderr({"-j", "1", "--files-from", "list.txt"}, Folder(),
                                             QStringLiteral("dumb"));
    EXPECT_FALSE(shown.contains('\033')) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\rИзмерено 0")) << shown.toStdString();
    // Cleared at the end: as many spaces as the longest line drawn had characters.
    qsizetype longest = 0;
    for (const QByteArray& drawn : shown.split('\r'))
        longest = std::max(longest, QString::fromUtf8(drawn).trimmed().size());
    ASSERT_GT(longest, 0);
    EXPECT_TRUE(shown.endsWith("\r" + QByteArray(longest, ' ') + "\r")) << shown.toStdString();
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
        std::vector<std::string> paths;
        for (const measure::Item& item : expansion.items) {
            EXPECT_EQ(item.error_number, 0) << item.path.data();
            paths.push_back(item.path);
        }
        return paths;
    };
    const std::string top = QFile::encodeName(dir.path()).toStdString();
    const measure::Expansion flat = measure::Expand({top}, false);
    EXPECT_EQ(paths_of(flat), std::vector<std::string>({top + "/A.bmp", top + "/b.jpg"}));
    const measure::Expansion deep = measure::Expand({top}, true);
    EXPECT_EQ(paths_of(deep),
              std::vector<std::string>({top + "/A.bmp", top + "/b.jpg", top + "/a_dir.jpg/inner.bmp",
                                       top + "/Sub1/y.jpg", top + "/Sub1/deep/x.bmp",
                                       top + "/sub2/z.gif"}));
    EXPECT_TRUE(deep.empty_folders.empty());
    // A link given by the user is the user's choice and is followed.
    EXPECT_EQ(paths_of(measure::Expand({top + "/link_to_sub2"}, true)),
              std::vector<std::string>({top + "/link_to_sub2/z.gif"}));
    EXPECT_EQ(measure::Expand({top + "/empty", top + "/b.jpg"}, true).empty_folders,
              std::vector<std::string>({top + "/empty"}));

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

}  // namespace
