// The program's text files on a Windows whose code page holds Cyrillic (Windows-1251, as on a
// Russian system) and on one whose code page does not (Windows-1252, Western): this program runs
// under both, the code page taken from the locale. Whatever the code page, nothing is lost and a
// Russian user reads correct Russian.

#include <windows.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include "agreement/licence_text.h"
#include "common/local_text.h"
#include "main_window/check_value.h"
#include "measure/measure_cli.h"
#include "platform/files.h"
#include "settings/ini_functions.h"
#include "support/form_fixture.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

QByteArray Read_All(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const wchar_t* Wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

// What the system's own profile reader finds in the file.
QString System_Read_Ini(const QString& file, const QString& section, const QString& key) {
    wchar_t buffer[1024] = {};
    const DWORD length = ::GetPrivateProfileStringW(Wide(section), Wide(key), L"", buffer, 1024,
                                                    Wide(QDir::toNativeSeparators(file)));
    return QString::fromWCharArray(buffer, qsizetype(length));
}

const QByteArray Utf8_Mark = QByteArrayLiteral("\xEF\xBB\xBF");

// The run's locale names the code page wine gives the program.
TEST(Code_Page, IsTheOneTheLocaleNames) {
    const QByteArray locale = qgetenv("LC_ALL");
    const UINT expected = locale.startsWith("ru_RU") ? 1251 : locale.startsWith("en_US") ? 1252 : 0;
    ASSERT_NE(expected, 0u) << "a run under an unknown locale: " << locale.toStdString();
    EXPECT_EQ(::GetACP(), expected);
    // Cyrillic fits the one and not the other.
    EXPECT_EQ(Fits_Code_Page(QStringLiteral("Красный")), expected == 1251);
    EXPECT_TRUE(Fits_Code_Page(QStringLiteral("C:\\Images © «1»")));
    EXPECT_FALSE(Fits_Code_Page(QStringLiteral("写真")));
}

struct Folder_Case {
    const char* name;
    QString folder;
};

void PrintTo(const Folder_Case& row, std::ostream* out) { *out << row.name; }

class Settings_Folder : public ::testing::TestWithParam<Folder_Case> {
  protected:
    QTemporaryDir dir;
    QString File() const { return dir.filePath(QStringLiteral("Settings.ini")); }
};

// The last folder is saved whatever script its name is in: in the code page while that holds it,
// else the file turns into UTF-16, which both this program and the system's profile functions
// read, the keys and comments it held kept.
TEST_P(Settings_Folder, IsSavedAndReadBackByTheProgramAndTheSystem) {
    ASSERT_TRUE(dir.isValid());
    const QString section = QStringLiteral("Program_Settings");
    const QString comment = QStringLiteral("; © «Miravel»");
    {
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(To_Code_Page(comment + QStringLiteral("\r\n[Program_Settings]\r\nCheck_licence=1\r\n")));
    }
    const QString folder = GetParam().folder;
    Write_Ini(File(), section, QStringLiteral("InitDir"), folder);
    Write_Ini(File(), section, QStringLiteral("Check_Analysis_File"), QStringLiteral("1"));

    for (const auto& [key, value] : {std::pair{QStringLiteral("Check_licence"), QStringLiteral("1")},
                                     std::pair{QStringLiteral("InitDir"), folder},
                                     std::pair{QStringLiteral("Check_Analysis_File"), QStringLiteral("1")}}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(Read_Ini(File(), section, key), value);
        EXPECT_EQ(System_Read_Ini(File(), section, key), value);
    }
    const QByteArray bytes = Read_All(File());
    if (Fits_Code_Page(folder)) {
        EXPECT_EQ(bytes, To_Code_Page(comment + QStringLiteral("\r\n[Program_Settings]\r\nCheck_licence=1\r\nInitDir=") +
                                      folder + QStringLiteral("\r\nCheck_Analysis_File=1\r\n")));
    } else {
        ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                     (bytes.size() - 2) / 2),
                  comment + QStringLiteral("\r\n[Program_Settings]\r\nCheck_licence=1\r\nInitDir=") + folder +
                      QStringLiteral("\r\nCheck_Analysis_File=1\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Settings_Folder,
    ::testing::Values(Folder_Case{"latin", QStringLiteral("C:\\Images")},
                      Folder_Case{"cyrillic", QStringLiteral("C:\\Снимки\\Лето")},
                      Folder_Case{"western", QStringLiteral("C:\\Été à Noël")},
                      Folder_Case{"japanese", QStringLiteral("D:\\写真")},
                      Folder_Case{"outside_the_basic_plane", QStringLiteral("D:\\\U0001F4F7")}),
    [](const auto& info) { return std::string(info.param.name); });

// The agreement ships in Windows-1251 and reads as the Russian text of its UTF-8 source whatever
// the system's code page: on a Western Windows too, not as Latin letters.
TEST(Code_Page_Agreement, TheShippedAgreementReadsAsItsRussianSourceWhateverTheCodePage) {
    const QByteArray shipped = Read_All(test::Bin_Folder() + u'/' + Licence_File_Name);
    // "ЛИЦЕНЗИОННОЕ" in Windows-1251.
    ASSERT_TRUE(shipped.contains("\xCB\xC8\xD6\xC5\xCD\xC7\xC8\xCE\xCD\xCD\xCE\xC5"));
    QStringList lines = QString::fromUtf8(Read_All(QStringLiteral(MIRAVEL_SOURCE_DIR "/dist/licence/") +
                                                   Licence_File_Name))
                            .split(u'\n');
    ASSERT_GT(lines.size(), 3);
    if (lines.back().isEmpty()) lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        line.prepend(QStringLiteral("     "));
    }
    EXPECT_EQ(Read_Licence_Text(test::Bin_Folder() + u'/' + Licence_File_Name),
              lines.join(QStringLiteral("\r\n")));
}

// miravel-measure shows what the user typed as typed: its arguments come from the UTF-16 command
// line, not from the code page, in whatever script.
TEST(Code_Page_Measure, OptionErrorsShowTheValuesAsTyped) {
    const struct {
        QStringList args;
        QString shown;
    } rows[] = {{{QStringLiteral("--format=таблица 表"), QStringLiteral("a.bmp")}, QStringLiteral("«таблица 表»")},
                {{QStringLiteral("--jobs"), QStringLiteral("два")}, QStringLiteral("«два»")},
                {{QStringLiteral("--формат")}, QStringLiteral("«--формат»")},
                {{QStringLiteral("-rя")}, QStringLiteral("«-я»")},
                {{QStringLiteral("-\U0001F4F7")}, QStringLiteral("«-\U0001F4F7»")}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.join(u' ').toStdString());
        std::vector<std::string> args;
        for (const QString& arg : row.args) args.push_back(platform::Native_Name(arg).toStdString());
        const QString error = QString::fromStdString(measure::Parse_Arguments(args).error);
        EXPECT_TRUE(error.contains(row.shown)) << error.toStdString();
    }
}

class Code_Page_Log : public test::Form_Fixture {
  protected:
    QString Log() const { return Path(QStringLiteral("Log.txt")); }
};

// The log keeps the code page while every line fits into it. The first line that does not turns
// it into UTF-8 behind a byte-order mark, the lines before it (a leftover of an earlier run
// included) converted, and every later line follows in UTF-8, so that the whole file is in one
// encoding and every character survives. Under 1251 that happens at the first Western name;
// under 1252 at the first line, whose result text is Russian.
TEST_F(Code_Page_Log, StaysInTheCodePageUntilALineDoesNotFitThenIsUtf8Throughout) {
    const QString leftover = QStringLiteral("C:/old/© «1».jpg - earlier run\r\n");
    Write_File(QStringLiteral("Log.txt"), To_Code_Page(leftover));
    Main_Form& form = Make_Form();
    QString expected = leftover;
    bool fits = true;
    for (const QString& name : {QStringLiteral("C:/Фото/лето.jpg"), QStringLiteral("C:/Images/Été.jpg"),
                                QStringLiteral("C:/写真/b.jpg"), QStringLiteral("C:/c.jpg"),
                                QStringLiteral("C:/Фото/зима.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        form.CommonDialog_File.FileName = name;
        form.Write_File(QStringLiteral("Красный: 1,00\r\nЯркость: 2,00"));
        const QString line = QDir::toNativeSeparators(name) + QStringLiteral(" - Красный: 1,00 Яркость: 2,00\r\n");
        expected += line;
        fits = fits && Fits_Code_Page(line);
        EXPECT_EQ(Read_All(Log()), fits ? To_Code_Page(expected) : Utf8_Mark + expected.toUtf8());
    }
    EXPECT_FALSE(fits);
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(form.Lines_Written, 5);
    // Nothing of the conversion is left beside the log.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("Log.txt"), QStringLiteral("Лицензионное соглашение.txt")}));
}

// A read-only log that would have to be converted is left as it is, and the line's failure is
// reported like any other failed line.
TEST_F(Code_Page_Log, AReadOnlyLogIsNotConvertedAndTheLineIsReported) {
    Write_File(QStringLiteral("Log.txt"), "C:/a.jpg - x\r\n");
    ASSERT_TRUE(::SetFileAttributesW(Wide(QDir::toNativeSeparators(Log())), FILE_ATTRIBUTE_READONLY));
    Main_Form& form = Make_Form();
    form.CommonDialog_File.FileName = QStringLiteral("C:/写真/b.jpg");
    form.Write_File(QStringLiteral("x"));
    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Write_File №70,")))
        << seam.boxes[0].toStdString();
    EXPECT_EQ(form.Lines_Written, 0);
    ::SetFileAttributesW(Wide(QDir::toNativeSeparators(Log())), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Read_All(Log()), QByteArray("C:/a.jpg - x\r\n"));
}

// A folder run over names in several scripts measures every picture and shows the viewer a log
// in which every name reads as it is.
TEST_F(Code_Page_Log, AFolderRunLogsEveryNameReadably) {
    QTemporaryDir images;
    ASSERT_TRUE(images.isValid());
    const QStringList names = {QStringLiteral("a.bmp"), QStringLiteral("Été.bmp"),
                               QStringLiteral("снимок.bmp"), QStringLiteral("写真.bmp")};
    for (const QString& name : names) {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(qRgb(200, 100, 50));
        ASSERT_TRUE(image.save(images.filePath(name), "BMP"));
    }
    QByteArray shown;
    seam.on_open = [&](const QUrl& target) { shown = Read_All(target.toLocalFile()); };
    Main_Form& form = Make_Form();
    Set_Check_Value(form.Check_licence, 1);
    Set_Check_Value(form.Check_Analysis_File, 1);
    Set_Check_Value(form.Check_All_Files, 1);
    form.show();
    seam.open_answers.push_back(images.filePath(names[0]));
    form.Command_Open_File_Click();

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    ASSERT_EQ(seam.opened.size(), 1u);
    ASSERT_TRUE(shown.startsWith(Utf8_Mark)) << shown.toStdString();
    const QStringList lines = QString::fromUtf8(shown.sliced(Utf8_Mark.size())).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), names.size() + 1);
    for (qsizetype k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k].toStdString());
        EXPECT_TRUE(lines[k].startsWith(QDir::toNativeSeparators(images.filePath(names[k])) +
                                        QStringLiteral(" - Красный: ")));
        EXPECT_TRUE(lines[k].contains(QStringLiteral(" Яркость: ")));
    }
    EXPECT_FALSE(QFileInfo::exists(Log()));
}

}  // namespace
}  // namespace miravel
