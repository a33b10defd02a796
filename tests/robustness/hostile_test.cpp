// Hostile surroundings for a folder run: a full disk under the program, a folder of thousands of
// files with a few images among them, and names with line breaks, quotes and leading dashes.

#include <gtest/gtest.h>
#include "test_system_calls.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "main_window/check_value.h"
#include "support/form_fixture.h"
#include "support/hostile_pictures.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

class Hostile_Test : public test::Form_Fixture {
protected:
    void SetUp() override {
        test::Form_Fixture::SetUp();
        ASSERT_TRUE(images.isValid());
        // The copy of the log handed to the viewer: read, then removed so no test leaves one behind.
        seam.on_open = [this](const QUrl& target) {
            QFile shown(target.toLocalFile());
            if (shown.open(QIODevice::ReadOnly)) log = shown.readAll();
            shown.remove();
        };
    }

    QString Add_Image(const QString& name, QColor colour) const {
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = images.filePath(name);
        EXPECT_TRUE(image.save(path, "BMP")) << name.toStdString();
        return path;
    }

    // The open command in folder mode with automatic analysis, on the given file.
    void Run_Folder(Main_Form& form, const QString& chosen) {
        Set_Check_Value(form.Check_licence, 1);
        Set_Check_Value(form.Check_Analysis_File, 1);
        Set_Check_Value(form.Check_All_Files, 1);
        form.show();
        seam.open_answers.push_back(chosen);
        form.Command_Open_File_Click();
    }

    QTemporaryDir images;
    QByteArray log;  // the log as the viewer got it
};

TEST_F(Hostile_Test, OnlyTheImagesOfAFolderOfTenThousandFilesAreOpened) {
    for (int k = 0; k < 10; ++k)
        Add_Image(QStringLiteral("picture-%1.bmp").arg(k), QColor(k * 20, 100, 200 - k * 10));
    // Every other file would give a box of its own if the run opened it.
    for (int k = 0; k < 9990; ++k) {
        QFile other(images.filePath(QStringLiteral("note-%1.%2").arg(k).arg(k % 2 ? "txt" : "dat")));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("not a picture");
    }
    Main_Form& form = Make_Form();
    Run_Folder(form, images.filePath(QStringLiteral("picture-0.bmp")));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.value(0).toStdString();
    EXPECT_EQ(log.count("\r\n"), 10);
    EXPECT_EQ(form.Lines_Written, 10);
}

TEST_F(Hostile_Test, NamesWithLineBreaksQuotesAndDashesGiveOneLineEach) {
    const QStringList names = {QStringLiteral("line\nbreak.bmp"), QStringLiteral("\"quoted\".bmp"),
                               QStringLiteral("-x.bmp"), QStringLiteral("--help.bmp"),
                               QStringLiteral("it's.bmp")};
    for (const QString& name : names) Add_Image(name, Qt::darkCyan);
    Main_Form& form = Make_Form();
    Run_Folder(form, images.filePath(names[2]));

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.value(0).toStdString();
    QList<QByteArray> lines = log.split('\n');
    ASSERT_EQ(lines.size(), names.size() + 1);  // the last is what follows the final line end
    for (qsizetype k = 0; k < names.size(); ++k) {
        EXPECT_TRUE(lines[k].endsWith('\r')) << lines[k].toStdString();
        EXPECT_TRUE(lines[k].contains(" - Красный: ")) << lines[k].toStdString();
    }
}

// Damaged and hostile pictures: the window's box and miravel-measure's error row give the same
// error number for each.
TEST_F(Hostile_Test, BothFrontEndsRefuseEachHostileFileWithTheSameError) {
    const QString measure = test::Program(QStringLiteral("miravel-measure"));
    if (!QFileInfo(measure).isExecutable()) GTEST_SKIP() << "miravel-measure is not built";
    const std::vector<test::Hostile_File> files = test::Hostile_Files();
    QStringList paths;
    for (const test::Hostile_File& file : files) {
        QFile out(images.filePath(file.name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.bytes);
        paths << out.fileName();
    }
    QProcess process;
    process.start(measure, QStringList{QStringLiteral("--format"), QStringLiteral("json"),
                                       QStringLiteral("--no-progress"), QStringLiteral("--")} +
                               paths);
    ASSERT_TRUE(process.waitForFinished(120'000));
    const QList<QByteArray> rows = process.readAllStandardOutput().split('\n');
    ASSERT_GE(rows.size(), qsizetype(files.size()));

    Main_Form& form = Make_Form();
    Set_Check_Value(form.Check_Analysis_File, 0);
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].name.toStdString());
        const QJsonObject row = QJsonDocument::fromJson(rows[qsizetype(k)]).object();
        EXPECT_EQ(row.value(QStringLiteral("error")).toObject().value(QStringLiteral("number")).toInt(),
                  files[k].error);
        seam.boxes.clear();
        form.Processing(paths[qsizetype(k)]);
        ASSERT_EQ(seam.boxes.size(), 1);
        EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Processing №%1,").arg(files[k].error)))
            << seam.boxes[0].toStdString();
    }
}

// A program folder on a full disk: each result line is lost with its own box, the run goes on
// through every image, and the settings file already there is left as it was.
TEST_F(Hostile_Test, AFullDiskLosesTheLinesAndDamagesNothingElse) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    QTemporaryDir mount_point;
    ASSERT_TRUE(mount_point.isValid());
    const QByteArray where = QFile::encodeName(mount_point.path());
    if (mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        QByteArray where;
        ~Unmount() { umount2(where.constData(), MNT_DETACH); }
    } unmount{where};

    const QString program = mount_point.path();
    QFile::copy(Path(QStringLiteral("Лицензионное соглашение.txt")),
                program + QStringLiteral("/Лицензионное соглашение.txt"));
    const QByteArray settings =
        "[Program_Settings]\r\nCheck_licence=1\r\nInitDir=/somewhere\r\nCheck_Analysis_File=1\r\n"
        "Check_All_Files=1\r\n";
    {
        QFile file(program + QStringLiteral("/Settings.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    {
        // Fill the disk to its last byte.
        QFile filler(program + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
    }
    for (int k = 0; k < 3; ++k) Add_Image(QStringLiteral("p%1.bmp").arg(k), QColor(k * 80, 10, 10));
    Set_Program_Folder_For_Tests(program);

    Main_Form& form = Make_Form();
    Run_Folder(form, images.filePath(QStringLiteral("p0.bmp")));

    ASSERT_EQ(seam.boxes.size(), 3) << seam.boxes.join(u'\n').toStdString();
    for (const QString& box : seam.boxes)
        EXPECT_TRUE(box.startsWith(QStringLiteral("Ошибка функции Write_File №"))) << box.toStdString();
    EXPECT_EQ(form.Lines_Written, 0);
    EXPECT_TRUE(seam.opened.empty());
    // Saving the settings on the full disk fails as a whole: the old file stays intact.
    form.close();
    QFile kept(program + QStringLiteral("/Settings.ini"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), settings.toStdString());
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/Log.txt")) &&
                 QFileInfo(program + QStringLiteral("/Log.txt")).size() > 0);
}

}  // namespace
}  // namespace miravel
