// The program's text files on a Windows whose code page holds Cyrillic (Windows-1251, as on a
// Russian system) and on one whose code page does not (Windows-1252, Western): this program runs
// under both, the code page taken from the locale. Whatever the code page, nothing is lost and a
// Russian user reads correct Russian.

#include <windows.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/local_text.h"
#include "settings/ini_functions.h"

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

}  // namespace
}  // namespace miravel
