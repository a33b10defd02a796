// The folder run and the results log: which files, in what order, the log's lines, showing and
// deleting it, cancelling, failures, and the run mode left behind.

#include <gtest/gtest.h>
#include "platform_expectations.h"
#include "test_system_calls.h"

#include <QCheckBox>
#include <QDateTime>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <csignal>

#include "analysis/statistics.h"
#include "analysis/yield_hook.h"
#include "common/errors.h"
#include "common/local_text.h"
#include "main_window/check_value.h"
#include "main_window/picture_box.h"
#include "opening/picture_image.h"
#include "opening/picture_prefetch.h"
#include "platform/files.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

// The log line the core's result gives for the file.
QByteArray Expected_Line(const QString& path) {
    const QImage image = Load_Picture(path);
    const analysis::Measures measures = analysis::Measure_Picture(
        {image.constBits(), image.width(), image.height(), image.bytesPerLine()});
    QString text = QString::fromStdString(
        analysis::Result_Text(measures, QLocale::system().decimalPoint().toStdString()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // The log names the file in the system's form (back slashes on Windows).
    return To_Code_Page(QDir::toNativeSeparators(path) + QStringLiteral(" - ") + text +
                        QStringLiteral("\r\n"));
}

QByteArray Read_All(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Folder_Run_Test : public test::Form_Fixture {
  protected:
    void SetUp() override {
        test::Form_Fixture::SetUp();
        ASSERT_TRUE(images.isValid());
        // What the viewer would find: the log and the file handed to it, read as it opens.
        seam.on_open = [this](const QUrl& target) {
            log_when_shown = Read_All(Path(QStringLiteral("Log.txt")));
            shown_file = target.toLocalFile();
            shown_contents = Read_All(shown_file);
        };
    }
    void TearDown() override {
        if (!shown_file.isEmpty() && shown_file != Path(QStringLiteral("Log.txt")))
            QFile::remove(shown_file);
        test::Form_Fixture::TearDown();
    }

    QString Image_Path(const QString& name) const { return images.filePath(name); }

    // A small picture, different for every name, in the images folder.
    QString Add_Image(const QString& name) const {
        QImage image(5, 4, QImage::Format_RGB32);
        const auto seed = static_cast<int>(qHash(name) % 97);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                image.setPixel(x, y,
                               qRgb((x * 40 + seed) % 256, (y * 60 + seed * 3) % 256,
                                    (x * y * 9 + seed) % 256));
        const QString path = Image_Path(name);
        const QByteArray format = QFileInfo(name).suffix().toLower() == u"jpg" ? "JPEG" : "BMP";
        EXPECT_TRUE(image.save(path, format.constData())) << name.toStdString();
        return path;
    }
    void Add_File(const QString& name, const QByteArray& bytes) const {
        QFile file(Image_Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A shown, accepted window in folder mode with automatic analysis.
    Main_Form& Folder_Form() {
        Main_Form& form = Make_Form();
        Set_Check_Value(form.Check_licence, 1);
        Set_Check_Value(form.Check_Analysis_File, 1);
        Set_Check_Value(form.Check_All_Files, 1);
        form.show();
        return form;
    }

    // The open command in folder mode, the dialog answered with one of the folder's files.
    void Run_Folder(Main_Form& form, const QString& chosen) {
        seam.open_answers.push_back(Image_Path(chosen));
        form.Command_Open_File_Click();
    }

    QString Log() const { return Path(QStringLiteral("Log.txt")); }

    QTemporaryDir images;
    QByteArray log_when_shown;
    QString shown_file;
    QByteArray shown_contents;
};

// The temporary folder moved to a folder of the test's own for as long as this lives.
struct Own_Temporary_Folder {
    Own_Temporary_Folder() {
        qputenv(test::Temporary_Folder_Variable, QFile::encodeName(folder.path()));
    }
    ~Own_Temporary_Folder() {
        if (had) qputenv(test::Temporary_Folder_Variable, saved);
        else qunsetenv(test::Temporary_Folder_Variable);
    }
    QTemporaryDir folder;
    QByteArray saved = qgetenv(test::Temporary_Folder_Variable);
    bool had = qEnvironmentVariableIsSet(test::Temporary_Folder_Variable);
};

// A file in the folder, last changed at the time given.
QString Put_Dated(const QTemporaryDir& folder, const QString& name, const QDateTime& modified) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old results\r\n");
    file.flush();
    EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    return path;
}

TEST_F(Folder_Run_Test, ARunRemovesTheViewersCopiesOlderThanADay) {
    Own_Temporary_Folder temporary;
    ASSERT_TRUE(temporary.folder.isValid());
    ASSERT_EQ(QDir::tempPath(), temporary.folder.path());

    const QDateTime now = QDateTime::currentDateTime();
    const QString old_copy = Put_Dated(
        temporary.folder, QStringLiteral("Miravel - результаты 2026-01-02 10-11-12 a1B2c3.txt"),
        now.addDays(-2));
    const QString recent_copy = Put_Dated(
        temporary.folder, QStringLiteral("Miravel - результаты 2026-01-03 10-11-12 Zz9yY8.txt"),
        now.addSecs(-3600));
    const QString not_ours = Put_Dated(
        temporary.folder, QStringLiteral("Miravel - результаты мои заметки.txt"), now.addDays(-5));

    Add_Image(QStringLiteral("a.bmp"));
    Main_Form& form = Folder_Form();
    Run_Folder(form, QStringLiteral("a.bmp"));
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(old_copy));
    EXPECT_TRUE(QFileInfo::exists(recent_copy));
    EXPECT_TRUE(QFileInfo::exists(not_ours));
    // This run's own copy is there for the viewer.
    EXPECT_TRUE(QFileInfo::exists(shown_file)) << shown_file.toStdString();
    EXPECT_EQ(QFileInfo(shown_file).absolutePath(), temporary.folder.path());
}

// A link named as an old copy is no copy of the program's: neither it nor the old file it
// points to is removed.
TEST_F(Folder_Run_Test, ARunLeavesALinkNamedAsAnOldCopyAlone) {
    Own_Temporary_Folder temporary;
    ASSERT_TRUE(temporary.folder.isValid());
    const QString elsewhere = Put_Dated(temporary.folder, QStringLiteral("target.txt"),
                                        QDateTime::currentDateTime().addDays(-5));
    const QString link =
        temporary.folder.filePath(QStringLiteral("Miravel - результаты 2026-01-01 00-00-00 LINK00.txt"));
    ASSERT_TRUE(QFile::link(elsewhere, link));

    Add_Image(QStringLiteral("a.bmp"));
    Main_Form& form = Folder_Form();
    Run_Folder(form, QStringLiteral("a.bmp"));
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

struct Listing_Case {
    const char* name;
    std::vector<const char*> images;  // written as pictures (".jpg" as JPEG, the rest as BMP)
    std::vector<const char*> others;  // written as text
    std::vector<const char*> lines;   // the log's lines, by file name
};

class Listing_Test : public Folder_Run_Test, public ::testing::WithParamInterface<Listing_Case> {};

// Image files by extension only, by name regardless of letter case; one line each, never
// broken; the viewer gets a copy that outlives Log.txt; the log is gone after the pause.
TEST_P(Listing_Test, WritesOneLinePerImageInNameOrder) {
    const Listing_Case& c = GetParam();
    for (const char* name : c.images) Add_Image(QString::fromUtf8(name));
    for (const char* name : c.others) Add_File(QString::fromUtf8(name), "not a picture\r\n");
    Main_Form& form = Folder_Form();

    Run_Folder(form, QString::fromUtf8(c.images.back()));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    QByteArray expected;
    for (const char* name : c.lines) expected += Expected_Line(Image_Path(QString::fromUtf8(name)));
    EXPECT_EQ(log_when_shown, expected);
    EXPECT_EQ(log_when_shown.count("\r\n"), qsizetype(c.lines.size()));
    EXPECT_EQ(log_when_shown.count('\n'), log_when_shown.count("\r\n"));
    EXPECT_EQ(form.Lines_Written, int(c.lines.size()));
    ASSERT_EQ(seam.opened.size(), 1u);
    const QFileInfo copy(shown_file);
    EXPECT_EQ(copy.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(copy.fileName().startsWith(QStringLiteral("Miravel - результаты ")))
        << shown_file.toStdString();
    EXPECT_EQ(shown_contents, expected);
    EXPECT_EQ(seam.pauses, std::vector<int>{2000});
    EXPECT_FALSE(QFile::exists(Log()));
    EXPECT_EQ(Read_All(shown_file), expected);
    EXPECT_EQ(form.CommonDialog_File.Tag, QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Listing_Test,
    ::testing::Values(
        Listing_Case{
            "ImagesAmongOtherFiles", {"x.GIF", "a.jpg"}, {"b.txt", "d"}, {"a.jpg", "x.GIF"}},
        Listing_Case{"LetterCaseIgnored",
                     {"Zeta.bmp", "alpha.BMP", "beta.bmp", "Beta.jpeg", "Beta.bmp"},
                     {"alpha.png", "Beta.jpeg.zip", "gamma."},
                     // Names equal but for letter case keep their exact order.
                     {"alpha.BMP", "Beta.bmp", "beta.bmp", "Beta.jpeg", "Zeta.bmp"}},
        Listing_Case{"HiddenAndDottedNames", {".jpg", "a.b.gif"}, {}, {".jpg", "a.b.gif"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Folder_Run_Test, PassesOverSubfoldersFifosAndBrokenLinksButFollowsLinksToFiles) {
    Add_Image(QStringLiteral("a.bmp"));
    ASSERT_TRUE(QDir(images.path()).mkdir(QStringLiteral("folder.bmp")));
    ASSERT_EQ(mkfifo(QFile::encodeName(Image_Path(QStringLiteral("fifo.jpg"))).constData(), 0600),
              0);
    ASSERT_TRUE(
        QFile::link(Image_Path(QStringLiteral("a.bmp")), Image_Path(QStringLiteral("link.bmp"))));
    ASSERT_TRUE(QFile::link(Image_Path(QStringLiteral("gone.bmp")),
                            Image_Path(QStringLiteral("broken.bmp"))));
    Main_Form& form = Folder_Form();

    Run_Folder(form, QStringLiteral("a.bmp"));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(log_when_shown, Expected_Line(Image_Path(QStringLiteral("a.bmp"))) +
                                  Expected_Line(Image_Path(QStringLiteral("link.bmp"))));
}

TEST_F(Folder_Run_Test, CancelDuringTheSecondOfFiveStopsThereAndShowsTheFirstLine) {
    const QStringList names = {QStringLiteral("1.bmp"), QStringLiteral("2.bmp"),
                               QStringLiteral("3.bmp"), QStringLiteral("4.bmp"),
                               QStringLiteral("5.bmp")};
    for (const QString& name : names) Add_Image(name);
    Main_Form& form = Folder_Form();
    QStringList analysed;
    test::Yield_Hook hook([&](int) {
        const QString name = QFileInfo(form.CommonDialog_File.FileName).fileName();
        if (analysed.isEmpty() || analysed.back() != name) analysed << name;
        if (name == u"2.bmp" && form.Command_Cancel->isEnabled()) form.Command_Cancel->click();
    });

    Run_Folder(form, QStringLiteral("3.bmp"));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(analysed, (QStringList{QStringLiteral("1.bmp"), QStringLiteral("2.bmp")}));
    EXPECT_EQ(form.CommonDialog_File.FileName, Image_Path(QStringLiteral("2.bmp")));
    EXPECT_EQ(log_when_shown, Expected_Line(Image_Path(QStringLiteral("1.bmp"))));
    EXPECT_EQ(seam.opened.size(), 1u);
    EXPECT_EQ(seam.pauses, std::vector<int>{2000});
    EXPECT_FALSE(QFile::exists(Log()));
}

TEST_F(Folder_Run_Test, ClosingTheWindowDuringTheRunOpensNoFurtherImage) {
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp"}) Add_Image(QString::fromUtf8(name));
    Main_Form& form = Folder_Form();
    test::Yield_Hook hook([&](int n) {
        if (n == 2) form.close();
    });

    Run_Folder(form, QStringLiteral("1.bmp"));

    EXPECT_EQ(hook.Yields(), 5 + 4);  // the first image's columns and rows only
    EXPECT_EQ(form.CommonDialog_File.FileName, Image_Path(QStringLiteral("1.bmp")));
    EXPECT_TRUE(seam.opened.empty());
    EXPECT_FALSE(QFile::exists(Log()));
}

struct Nothing_Case {
    const char* name;
    bool leftover_log;
};

class Nothing_Analysed_Test : public Folder_Run_Test,
                              public ::testing::WithParamInterface<Nothing_Case> {};

// Without a single result nothing is shown; the log is deleted all the same, a leftover too.
TEST_P(Nothing_Analysed_Test, ShowsNoLogAndLeavesNone) {
    Add_File(QStringLiteral("broken.jpg"), "this is not a picture");
    Add_File(QStringLiteral("notes.txt"), "text");
    if (GetParam().leftover_log) Write_File(QStringLiteral("Log.txt"), "an earlier run's line\r\n");
    Main_Form& form = Folder_Form();

    Run_Folder(form, QStringLiteral("notes.txt"));

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Processing №481,")))
        << seam.boxes[0].toStdString();
    EXPECT_TRUE(seam.opened.empty());
    EXPECT_EQ(seam.pauses, std::vector<int>{2000});
    EXPECT_FALSE(QFile::exists(Log()));
}

INSTANTIATE_TEST_SUITE_P(Logs, Nothing_Analysed_Test,
                         ::testing::Values(Nothing_Case{"NoLog", false},
                                           Nothing_Case{"Leftover", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Folder_Run_Test, LinesOfAnEarlierRunStayAtTheTop) {
    const QString path = Add_Image(QStringLiteral("a.bmp"));
    Write_File(QStringLiteral("Log.txt"), "an earlier run's line\r\n");
    Main_Form& form = Folder_Form();

    Run_Folder(form, QStringLiteral("a.bmp"));

    EXPECT_EQ(log_when_shown, QByteArray("an earlier run's line\r\n") + Expected_Line(path));
    EXPECT_EQ(form.Lines_Written, 1);
    EXPECT_FALSE(QFile::exists(Log()));
}

TEST_F(Folder_Run_Test, AReadOnlyLogStays) {
    Add_File(QStringLiteral("notes.txt"), "text");
    Write_File(QStringLiteral("Log.txt"), "kept\r\n");
    ASSERT_TRUE(QFile::setPermissions(Log(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    Main_Form& form = Folder_Form();

    Run_Folder(form, QStringLiteral("notes.txt"));

    EXPECT_EQ(Read_All(Log()), QByteArray("kept\r\n"));
}

TEST_F(Folder_Run_Test, ABadImageInTheMiddleGetsItsOwnBoxAndTheRunGoesOn) {
    Add_Image(QStringLiteral("a.bmp"));
    Add_File(QStringLiteral("b.gif"), "GIF89a but nothing after");
    Add_Image(QStringLiteral("c.bmp"));
    Main_Form& form = Folder_Form();

    Run_Folder(form, QStringLiteral("c.bmp"));

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Processing №481,")))
        << seam.boxes[0].toStdString();
    EXPECT_EQ(log_when_shown, Expected_Line(Image_Path(QStringLiteral("a.bmp"))) +
                                  Expected_Line(Image_Path(QStringLiteral("c.bmp"))));
    // The same box as the file gives when opened alone, statement number included.
    form.Processing(Image_Path(QStringLiteral("b.gif")));
    ASSERT_EQ(seam.boxes.size(), 2);
    EXPECT_EQ(seam.boxes[1], seam.boxes[0]);
}

// With drawing on, nothing is read ahead; the lines are the same.
TEST_F(Folder_Run_Test, ADrawingRunWritesTheSameLines) {
    Add_Image(QStringLiteral("a.bmp"));
    Add_Image(QStringLiteral("b.jpg"));
    Main_Form& form = Folder_Form();
    Set_Check_Value(form.Check_NoVisualization, 0);

    Run_Folder(form, QStringLiteral("a.bmp"));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(log_when_shown, Expected_Line(Image_Path(QStringLiteral("a.bmp"))) +
                                  Expected_Line(Image_Path(QStringLiteral("b.jpg"))));
}

// A file rewritten after its picture was read ahead is shown as it is now.
TEST_F(Folder_Run_Test, APictureRewrittenAfterItWasReadAheadIsTakenAsItIsNow) {
    const QString a = Add_Image(QStringLiteral("a.bmp"));
    const QString b = Add_Image(QStringLiteral("b.bmp"));
    // Dated in the past, so that the rewrite below cannot share its time stamp.
    {
        QFile file(b);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
    }
    const QColor background = Picture_Background();
    const QImage old_b = Load_Picture(b, background);
    Folder_Prefetch read_ahead({a, b}, {QFile::encodeName(a), QFile::encodeName(b)}, background,
                               true);
    EXPECT_EQ(Take_Picture(a, background), Load_Picture(a, background));
    read_ahead.Wait();
    QImage new_b = old_b;
    new_b.invertPixels();
    ASSERT_TRUE(new_b.save(b, "BMP"));

    EXPECT_EQ(Take_Picture(b, background), new_b);
}

// An old archive's names in Windows-1251 are no valid text here: the run measures those files
// by their own bytes and writes their lines, as miravel-measure does; two such names that show
// alike are still two files.
TEST_F(Folder_Run_Test, NamesThatAreNoValidTextAreMeasuredAndLogged) {
    const QString good = Add_Image(QStringLiteral("b.bmp"));
    const QByteArray folder = QFile::encodeName(images.path());
    std::vector<QByteArray> natives;
    for (const char* name : {"/\xCF\xF0\xE8\xEC\xE5\xF0.bmp", "/\xCF\xF0\xE8\xEC\xE5\xF1.bmp"}) {
        natives.push_back(folder + name);
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(natives.size() == 1 ? qRgb(200, 10, 10) : qRgb(10, 10, 200));
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "BMP"));
        const int fd = ::open(natives.back().constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bmp.constData(), std::size_t(bmp.size())), bmp.size());
        ::close(fd);
    }
    Main_Form& form = Folder_Form();
    Run_Folder(form, QStringLiteral("b.bmp"));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.value(0).toStdString();
    const QList<QByteArray> lines = log_when_shown.split('\n');
    ASSERT_EQ(lines.size(), 4);  // three lines and what follows the last line break
    EXPECT_EQ(lines[0] + '\n', Expected_Line(good));
    for (std::size_t k = 0; k < natives.size(); ++k) {
        // The line's result part is the file's own, whatever its name shows as.
        const QImage image = Load_Picture_File(natives[k]);
        QString text = QString::fromStdString(analysis::Result_Text(
            analysis::Measure_Picture({image.constBits(), image.width(), image.height(), image.bytesPerLine()}),
            QLocale::system().decimalPoint().toStdString()));
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        EXPECT_TRUE(lines[qsizetype(k) + 1].endsWith(To_Code_Page(QStringLiteral(" - ") + text + QStringLiteral("\r"))))
            << lines[qsizetype(k) + 1].toStdString();
    }
    EXPECT_NE(lines[1].mid(lines[1].indexOf(" - ")), lines[2].mid(lines[2].indexOf(" - ")));
    // Qt's own removal of the folder cannot name these files.
    for (const QByteArray& native : natives) ::unlink(native.constData());
}

TEST_F(Folder_Run_Test, AfterAFolderRunAHandStartedAnalysisShowsItsBox) {
    const QString path = Add_Image(QStringLiteral("a.bmp"));
    Main_Form& form = Folder_Form();
    Run_Folder(form, QStringLiteral("a.bmp"));
    ASSERT_TRUE(seam.boxes.isEmpty());

    form.Command_Analysis_File_Click();

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_EQ(
        To_Code_Page(QDir::toNativeSeparators(form.CommonDialog_File.FileName) + QStringLiteral(" - ") +
                     QString(seam.boxes[0]).replace(QStringLiteral("\r\n"), QStringLiteral(" ")) +
                     QStringLiteral("\r\n")),
        Expected_Line(path));
    EXPECT_FALSE(QFile::exists(Log()));
}

TEST_F(Folder_Run_Test, AFolderThatCannotBeReadEndsTheOpenCommand) {
    Main_Form& form = Folder_Form();
    seam.open_answers.push_back(images.filePath(QStringLiteral("missing/a.bmp")));

    form.Command_Open_File_Click();

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(
        seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Command_Open_File_Click №76,")))
        << seam.boxes[0].toStdString();
    EXPECT_TRUE(seam.pauses.empty());
    EXPECT_EQ(form.CommonDialog_File.Tag, QStringLiteral("1"));
}

// Without automatic analysis each image is only shown in turn; an old cancel does not stop it.
TEST_F(Folder_Run_Test, WithoutAutomaticAnalysisImagesAreOnlyShown) {
    Add_Image(QStringLiteral("b.bmp"));
    Add_Image(QStringLiteral("A.bmp"));
    Main_Form& form = Folder_Form();
    Set_Check_Value(form.Check_Analysis_File, 0);
    form.CommonDialog_File.InitDir = images.path();
    form.Stop_Requested = true;

    form.Folder_Run();

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(form.CommonDialog_File.FileName, Image_Path(QStringLiteral("b.bmp")));
    EXPECT_EQ(form.Lines_Written, 0);
    EXPECT_TRUE(seam.opened.empty());
    EXPECT_EQ(form.CommonDialog_File.Tag, QStringLiteral("1"));
}

TEST_F(Folder_Run_Test, WriteFileAppendsOneLineInTheCodePage) {
    Main_Form& form = Make_Form();
    form.CommonDialog_File.FileName = QStringLiteral("/фото/снимок.jpg");
    form.Lines_Written = 4;

    form.Write_File(QStringLiteral("Красный: 1\r\nЯркость: 2"));
    form.CommonDialog_File.FileName = QStringLiteral("/a\nb\rc.jpg");
    form.Write_File(QStringLiteral("x\r\ny"));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(Read_All(form.Log_Path),
              To_Code_Page(QDir::toNativeSeparators(
                  QStringLiteral("/фото/снимок.jpg - Красный: 1 Яркость: 2\r\n"
                                 "/a?b?c.jpg - x y\r\n"))));
    EXPECT_EQ(form.Lines_Written, 6);
}

struct Write_Failure {
    const char* name;
    int number;
};

class Write_Failure_Test : public Folder_Run_Test,
                           public ::testing::WithParamInterface<Write_Failure> {
  protected:
    // Points the log at something it cannot be appended to.
    QString Unwritable_Log() {
        const QString name = QString::fromUtf8(GetParam().name);
        if (name == u"NoLogPath") return QString();
        if (name == u"DiskFull") {
            QFile::link(QStringLiteral("/dev/full"), Log());
            return Log();
        }
        if (name == u"LogIsAFolder") {
            QDir(folder.path()).mkdir(QStringLiteral("Log.txt"));
            return Log();
        }
        mkfifo(QFile::encodeName(Log()).constData(), 0600);  // FifoWithoutReader
        return Log();
    }
};

// Each result of the run gives its own "Write_File" box; no line is counted; the run goes on.
TEST_P(Write_Failure_Test, EachResultGivesTheWriteFileBox) {
    if (GetParam().number == 61 && !QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    Add_Image(QStringLiteral("a.bmp"));
    Add_Image(QStringLiteral("b.bmp"));
    Main_Form& form = Folder_Form();
    form.Log_Path = Unwritable_Log();

    Run_Folder(form, QStringLiteral("a.bmp"));

    ASSERT_EQ(seam.boxes.size(), 2);
    for (const QString& box : seam.boxes)
        EXPECT_TRUE(box.startsWith(QStringLiteral("Ошибка функции Write_File №") +
                                   QString::number(GetParam().number) + u','))
            << box.toStdString();
    EXPECT_EQ(form.Lines_Written, 0);
    EXPECT_TRUE(seam.opened.empty());
    EXPECT_EQ(form.CommonDialog_File.FileName, Image_Path(QStringLiteral("b.bmp")));
    // What bears the log's name but is no file is never removed.
    if (!form.Log_Path.isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(form.Log_Path));
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, Write_Failure_Test,
                         ::testing::Values(Write_Failure{"NoLogPath", 75},
                                           Write_Failure{"DiskFull", 61},
                                           Write_Failure{"LogIsAFolder", 75},
                                           Write_Failure{"FifoWithoutReader", 75}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line the file system takes only in part is taken back whole, so the log keeps whole lines.
TEST_F(Folder_Run_Test, ALineCutShortIsTakenBack) {
    Main_Form& form = Make_Form();
    Write_File(QStringLiteral("Log.txt"), "whole\r\n");
    form.CommonDialog_File.FileName = QStringLiteral("/a.jpg");
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 12;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    form.Write_File(QStringLiteral("a result longer than the room left"));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Write_File №")))
        << seam.boxes[0].toStdString();
    EXPECT_EQ(Read_All(form.Log_Path), QByteArray("whole\r\n"));
    EXPECT_EQ(form.Lines_Written, 0);
}

// What converts the log to another encoding: the new contents take the old file's place whole,
// with its mode, and nothing is left beside it; a missing log is made; what is no file stays.
TEST_F(Folder_Run_Test, AReplacedLogTakesItsPlaceWholeWithItsMode) {
    platform::Replace_All_Or_Nothing(Log(), "first\r\n");
    EXPECT_EQ(Read_All(Log()), QByteArray("first\r\n"));
    ASSERT_TRUE(QFile::setPermissions(Log(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup));
    const QFileDevice::Permissions mode = QFile::permissions(Log());
    platform::Replace_All_Or_Nothing(Log(), "second, longer\r\n");
    EXPECT_EQ(Read_All(Log()), QByteArray("second, longer\r\n"));
    EXPECT_EQ(QFile::permissions(Log()), mode);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({QStringLiteral("Log.txt"), QStringLiteral("Лицензионное соглашение.txt")}));

    const QString place = Path(QStringLiteral("Folder.txt"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Folder.txt")));
    try {
        platform::Replace_All_Or_Nothing(place, "x");
        ADD_FAILURE() << "a folder was replaced";
    } catch (const Miravel_Error& error) {
        EXPECT_EQ(error.number(), Err_Path_File_Access);
    }
    EXPECT_TRUE(QFileInfo(place).isDir());
}

}  // namespace
}  // namespace miravel
