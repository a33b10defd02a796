// The settings file's reader and writer: the private-profile text form, kept line for line.

#include <gtest/gtest.h>
#include "test_system_calls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <functional>
#include <source_location>

#include "common/errors.h"
#include "settings/ini_functions.h"
#include "support/text_files.h"

namespace miravel {
namespace {

// The section used by most tests here; it matches the header written out in the cases' file texts.
const QString Section = QStringLiteral("Program_Settings");

// Gives the marker text when the file cannot be opened, so that a case can expect "no file" in the
// same way as it expects bytes. The marker differs from an empty file, which gives no bytes.
QByteArray Contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

// Truncate makes a second call replace the old text. A failed ASSERT leaves only this helper: the
// failure is recorded, but the calling test goes on. The file is closed on return, before the code
// under test opens it.
void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// GoogleTest builds a new fixture object for each test and each case, so every one starts in an
// empty folder of its own, which QTemporaryDir removes at the end.
class Ini_Folder : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString Path(const QString& name = QStringLiteral("Settings.ini")) const {
        return dir.filePath(name);
    }
};

// ---- Reading -------------------------------------------------------------------------------

struct Read_Case {
    // Also the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    // A byte array and not a C string, because the garbage cases hold zero bytes and give their
    // lengths explicitly.
    QByteArray file;
    const char* section;
    const char* key;
    // QString compares null and empty as equal, so QString() stands both for a key that was not
    // found and for an empty value.
    QString expected;
};

// GoogleTest finds this through the argument's namespace and shows the case's name instead of a
// dump of its bytes.
void PrintTo(const Read_Case& row, std::ostream* out) { *out << row.name; }

class Read_Ini_Cases : public Ini_Folder, public ::testing::WithParamInterface<Read_Case> {};

// The names go in as the program would ask for them; differences in case or spacing are in the
// file's bytes only.
TEST_P(Read_Ini_Cases, GivesTheValueThePrivateProfileFunctionsWould) {
    const Read_Case& row = GetParam();
    Put(Path(), row.file);
    EXPECT_EQ(Read_Ini(Path(), QString::fromUtf8(row.section), QString::fromUtf8(row.key)),
              row.expected);
}

// 1011 characters: 11 of plain ASCII and 1000 Cyrillic letters, which take two bytes each in
// UTF-8. A reader with a small fixed buffer would cut it short.
const QString Long_Folder = QStringLiteral("/home/user/") + QString(1000, u'д');

// The search ends at the first section of the right name, even if only a later duplicate has the
// key, and at the first line of the key, even one without an equals sign. The value runs from the
// first equals sign, so a=b stays whole. Outer spaces go first, then one matching pair of quotes,
// so the spaces inside " a b " stay, while a lone or unmatched quote is part of the value.
INSTANTIATE_TEST_SUITE_P(
    Ini, Read_Ini_Cases,
    ::testing::Values(
        Read_Case{"plain", "[Program_Settings]\nInitDir=D:\\Images\n", "Program_Settings",
                  "InitDir", QStringLiteral("D:\\Images")},
        Read_Case{"names_ignore_letter_case", "[program_SETTINGS]\ninitdir=x\n", "Program_Settings",
                  "InitDir", QStringLiteral("x")},
        Read_Case{"spaces_around_name_and_value",
                  "  [ Program_Settings ]  \n \t InitDir \t= \t x y \t\n", "Program_Settings",
                  "InitDir", QStringLiteral("x y")},
        Read_Case{"double_quotes_taken_off", "[Program_Settings]\nInitDir=\" a b \"\n",
                  "Program_Settings", "InitDir", QStringLiteral(" a b ")},
        Read_Case{"single_quotes_taken_off", "[Program_Settings]\nInitDir='a'\n",
                  "Program_Settings", "InitDir", QStringLiteral("a")},
        Read_Case{"unmatched_quotes_kept", "[Program_Settings]\nInitDir=\"a'\n", "Program_Settings",
                  "InitDir", QStringLiteral("\"a'")},
        Read_Case{"lone_quote_kept", "[Program_Settings]\nInitDir=\"\n", "Program_Settings",
                  "InitDir", QStringLiteral("\"")},
        Read_Case{"crlf_line_ends", "[Program_Settings]\r\nInitDir=x\r\nCheck_licence=1\r\n",
                  "Program_Settings", "InitDir", QStringLiteral("x")},
        Read_Case{"last_line_without_end", "[Program_Settings]\nInitDir=x", "Program_Settings",
                  "InitDir", QStringLiteral("x")},
        Read_Case{"value_holding_equals", "[Program_Settings]\nInitDir=a=b\n", "Program_Settings",
                  "InitDir", QStringLiteral("a=b")},
        Read_Case{"first_duplicate_key_wins", "[Program_Settings]\nInitDir=first\nInitDir=second\n",
                  "Program_Settings", "InitDir", QStringLiteral("first")},
        Read_Case{"first_duplicate_section_wins",
                  "[Program_Settings]\nInitDir=first\n[Program_Settings]\nInitDir=second\n",
                  "Program_Settings", "InitDir", QStringLiteral("first")},
        Read_Case{"key_only_in_later_duplicate_section",
                  "[Program_Settings]\nCheck_licence=1\n[Program_Settings]\nInitDir=second\n",
                  "Program_Settings", "InitDir", QString()},
        Read_Case{"key_of_another_section", "[Other]\nInitDir=x\n[Program_Settings]\n",
                  "Program_Settings", "InitDir", QString()},
        Read_Case{"key_before_any_section", "InitDir=x\n[Program_Settings]\nCheck_licence=1\n",
                  "Program_Settings", "InitDir", QString()},
        Read_Case{"commented_key", "[Program_Settings]\n;InitDir=x\n", "Program_Settings",
                  "InitDir", QString()},
        Read_Case{"key_without_equals", "[Program_Settings]\nInitDir\nInitDir=x\n",
                  "Program_Settings", "InitDir", QString()},
        Read_Case{"missing_key", "[Program_Settings]\nCheck_licence=1\n", "Program_Settings",
                  "InitDir", QString()},
        Read_Case{"missing_section", "[Other]\nCheck_licence=1\n", "Program_Settings",
                  "Check_licence", QString()},
        Read_Case{"empty_value", "[Program_Settings]\nInitDir=\n", "Program_Settings", "InitDir",
                  QString()},
        Read_Case{"empty_file", "", "Program_Settings", "InitDir", QString()},
        Read_Case{"cyrillic_value", test::In_Code_Page("[Program_Settings]\nInitDir=/home/Изображения\n"),
                  "Program_Settings", "InitDir", QStringLiteral("/home/Изображения")},
        Read_Case{"long_value_not_cut",
                  "[Program_Settings]\nInitDir=" + Long_Folder.toLocal8Bit() + "\n", "Program_Settings",
                  "InitDir", Long_Folder},
        Read_Case{"binary_garbage_around_the_section",
                  QByteArray("\x00\xff\xfe[\x01=\x02\r\r\n\x7f", 11) +
                      "\n[Program_Settings]\nInitDir=x\n" + QByteArray("\x00\x00=\xff", 4),
                  "Program_Settings", "InitDir", QStringLiteral("x")},
        Read_Case{"binary_garbage_only", QByteArray("\x00\xff\x10=\x13[]\n\x80", 10),
                  "Program_Settings", "InitDir", QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// The five names cover nothing there, a folder, a FIFO, a link to the FIFO and a link to nothing.
// A check of the path alone would miss the link cases, so it is what the link leads to that
// counts.
TEST_F(Ini_Folder, ReadsNothingFromWhatIsNoRegularFile) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.ini")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(Path("fifo.ini"), Path("link-to-fifo.ini")));
    // The target is never created; a symbolic link can be made to a name that does not exist.
    ASSERT_TRUE(QFile::link(Path("nowhere.ini"), Path("dangling.ini")));
    // A FIFO opened for reading would wait for a writer forever: these return at once.
    for (const char* name :
         {"missing.ini", "folder.ini", "fifo.ini", "link-to-fifo.ini", "dangling.ini"})
        EXPECT_EQ(Read_Ini(Path(QString::fromLatin1(name)), Section, QStringLiteral("InitDir")),
                  QString())
            << name;
    // An empty path names no file and gives the same empty answer.
    EXPECT_EQ(Read_Ini(QString(), Section, QStringLiteral("InitDir")), QString());
}

// The counterpart of the link to a FIFO above: a link as such is no reason to refuse reading.
TEST_F(Ini_Folder, ReadsThroughALinkToARegularFile) {
    Put(Path(), "[Program_Settings]\nInitDir=x\n");
    ASSERT_TRUE(QFile::link(Path(), Path("link.ini")));
    EXPECT_EQ(Read_Ini(Path("link.ini"), Section, QStringLiteral("InitDir")), QStringLiteral("x"));
}

// ---- Writing -------------------------------------------------------------------------------

struct Write_Case {
    const char* name;
    std::optional<QByteArray> before;  // nothing: no file yet
    // Converted from UTF-8 as it stands, so a case can hold a key that no file line could carry,
    // such as one with a line feed.
    const char* key;
    QString value;
    QByteArray after;  // "<missing>": still no file
};

void PrintTo(const Write_Case& row, std::ostream* out) { *out << row.name; }

class Write_Ini_Cases : public Ini_Folder, public ::testing::WithParamInterface<Write_Case> {};

// Without earlier contents no file is put down, so Write_Ini has to create it, or leave it missing
// when it refuses. The whole file is compared, so a change to any other line fails the case too.
TEST_P(Write_Ini_Cases, ChangesOnlyTheKeysLine) {
    const Write_Case& row = GetParam();
    if (row.before) Put(Path(), *row.before);
    Write_Ini(Path(), Section, QString::fromUtf8(row.key), row.value);
    EXPECT_EQ(Contents(Path()), row.after);
    // The replacement is atomic: no temporary file is left beside it.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // One name is the settings file itself, none is right after a refusal. Hidden files are listed
    // because a temporary name may begin with a dot.
    EXPECT_LE(left.size(), 1) << left.join(u' ').toStdString();
}

// The same key stands in an earlier section, so a search that ignored sections would change the
// wrong line. The spaces around InitDir show what a replacement keeps: "  InitDir = old  " becomes
// "  InitDir = new", with the text before the value kept and the spaces after it gone. The blank
// line before [Last] shows that a new key goes above it, after the section's last filled line.
const QByteArray Commented =
    "; kept comment\n"
    "[Other]\n"
    "InitDir=other\n"
    "\n"
    "[Program_Settings]\n"
    "Check_licence=1\n"
    "  InitDir = old  \n"
    "; inner comment\n"
    "\n"
    "[Last]\n"
    "x=y\n";

// A value is quoted when the reader would otherwise change it: 'a' is written as "'a'", the reader
// takes off the outer pair, and 'a' comes back. Line breaks are refused because "/a", a line feed
// and "Check_licence=1" would become a setting of its own on the next line. A key with an equals
// sign would be read back as a shorter key. A refusal leaves an existing file unchanged and
// creates no new one.
INSTANTIATE_TEST_SUITE_P(
    Ini, Write_Ini_Cases,
    ::testing::Values(
        Write_Case{"creates_file_and_section", std::nullopt, "InitDir", QStringLiteral("x"),
                   test::As_New_File("[Program_Settings]\nInitDir=x\n")},
        Write_Case{"fills_an_empty_file", QByteArray(), "InitDir", QStringLiteral("x"),
                   test::As_New_File("[Program_Settings]\nInitDir=x\n")},
        Write_Case{"replaces_in_place_keeping_every_other_line", Commented, "InitDir",
                   QStringLiteral("new"),
                   "; kept comment\n[Other]\nInitDir=other\n\n[Program_Settings]\n"
                   "Check_licence=1\n  InitDir = new\n; inner comment\n\n[Last]\nx=y\n"},
        Write_Case{"keeps_the_files_spelling_of_the_name", "[program_settings]\ninitdir=old\n",
                   "InitDir", QStringLiteral("new"), "[program_settings]\ninitdir=new\n"},
        Write_Case{"adds_a_missing_key_at_the_end_of_its_section", Commented, "Check_All_Files",
                   QStringLiteral("0"),
                   "; kept comment\n[Other]\nInitDir=other\n\n[Program_Settings]\n"
                   "Check_licence=1\n  InitDir = old  \n; inner comment\nCheck_All_Files=0\n\n"
                   "[Last]\nx=y\n"},
        Write_Case{"adds_after_a_last_line_without_end", "[Program_Settings]\nInitDir=x",
                   "Check_licence", QStringLiteral("1"),
                   "[Program_Settings]\nInitDir=x\nCheck_licence=1\n"},
        Write_Case{"appends_a_missing_section", "[Other]\nx=y", "InitDir", QStringLiteral("z"),
                   "[Other]\nx=y\n[Program_Settings]\nInitDir=z\n"},
        Write_Case{"keeps_crlf_line_ends", "[Program_Settings]\r\nInitDir=a\r\n", "Check_licence",
                   QStringLiteral("1"), "[Program_Settings]\r\nInitDir=a\r\nCheck_licence=1\r\n"},
        Write_Case{"replaces_only_the_first_duplicate",
                   "[Program_Settings]\nInitDir=a\nInitDir=b\n[Program_Settings]\nInitDir=c\n",
                   "InitDir", QStringLiteral("n"),
                   "[Program_Settings]\nInitDir=n\nInitDir=b\n[Program_Settings]\nInitDir=c\n"},
        Write_Case{"replaces_a_line_without_equals", "[Program_Settings]\nInitDir\n", "InitDir",
                   QStringLiteral("n"), "[Program_Settings]\nInitDir=n\n"},
        Write_Case{"quotes_a_value_with_spaces_at_its_ends", std::nullopt, "InitDir",
                   QStringLiteral(" a "), test::As_New_File("[Program_Settings]\nInitDir=\" a \"\n")},
        Write_Case{"quotes_a_value_in_quotes_of_its_own", std::nullopt, "InitDir",
                   QStringLiteral("'a'"), test::As_New_File("[Program_Settings]\nInitDir=\"'a'\"\n")},
        Write_Case{"refuses_a_value_with_a_line_feed", "[Program_Settings]\nInitDir=old\n",
                   "InitDir", QStringLiteral("/a\nCheck_licence=1"),
                   "[Program_Settings]\nInitDir=old\n"},
        Write_Case{"refuses_a_value_with_a_carriage_return", "[Program_Settings]\nInitDir=old\n",
                   "InitDir", QStringLiteral("/a\r[Other]"), "[Program_Settings]\nInitDir=old\n"},
        Write_Case{"refuses_a_value_with_a_nul", std::nullopt, "InitDir",
                   QString(QStringLiteral("a")) + QChar(0) + u'b', "<missing>"},
        Write_Case{"refuses_a_value_outside_the_code_page", std::nullopt, "InitDir",
                   QString(QChar(0xD800)), "<missing>"},
        Write_Case{"refuses_a_key_with_a_line_feed", std::nullopt, "Init\nDir", QStringLiteral("x"),
                   "<missing>"},
        Write_Case{"refuses_a_key_with_equals", std::nullopt, "Init=Dir", QStringLiteral("x"),
                   "<missing>"},
        Write_Case{"refuses_an_empty_key", std::nullopt, "", QStringLiteral("x"), "<missing>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several values would come back changed if written bare: " leading" would lose its space and
// "quoted" its quotes. Others look like syntax, such as a comment, a section header or a second
// equals sign.
TEST_F(Ini_Folder, EveryValueReadsBackAsWrittenWithoutTouchingOtherKeys) {
    const QStringList values = {QString(),
                                QStringLiteral("D:\\Images"),
                                QStringLiteral("/home/user/Изображения"),
                                QStringLiteral(" leading"),
                                QStringLiteral("trailing "),
                                QStringLiteral("\t"),
                                QStringLiteral("\"quoted\""),
                                QStringLiteral("'single'"),
                                QStringLiteral("\"\""),
                                QStringLiteral("\""),
                                QStringLiteral("a=b"),
                                QStringLiteral(";semicolon"),
                                QStringLiteral("[bracket]"),
                                QStringLiteral("#hash"),
                                Long_Folder};
    // These two lines are written once and must survive every later write. The second uses the
    // same key name in another section.
    Write_Ini(Path(), Section, QStringLiteral("Check_licence"), QStringLiteral("1"));
    Write_Ini(Path(), QStringLiteral("Other"), QStringLiteral("InitDir"), QStringLiteral("other"));
    // All values go through one file: the first, empty one adds the InitDir line and each later
    // one replaces it, so remains of a longer old value would show as well.
    for (const QString& value : values) {
        Write_Ini(Path(), Section, QStringLiteral("InitDir"), value);
        EXPECT_EQ(Read_Ini(Path(), Section, QStringLiteral("InitDir")), value);
        EXPECT_EQ(Read_Ini(Path(), Section, QStringLiteral("Check_licence")), QStringLiteral("1"));
        EXPECT_EQ(Read_Ini(Path(), QStringLiteral("Other"), QStringLiteral("InitDir")),
                  QStringLiteral("other"));
    }
}

// A FIFO opened for writing would wait for a reader, so this test also shows that the writer does
// not block. Replacing a file by renaming another over it would succeed on a FIFO or a link, so
// the checks below ask what kind of thing each name still is.
TEST_F(Ini_Folder, LeavesWhatIsNoRegularFileAlone) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.ini")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(Path("fifo.ini"), Path("link-to-fifo.ini")));
    ASSERT_TRUE(QFile::link(Path("nowhere.ini"), Path("dangling.ini")));
    for (const char* name : {"folder.ini", "fifo.ini", "link-to-fifo.ini", "dangling.ini"})
        Write_Ini(Path(QString::fromLatin1(name)), Section, QStringLiteral("InitDir"),
                  QStringLiteral("x"));
    EXPECT_TRUE(QFileInfo(Path("folder.ini")).isDir());
    // lstat and not stat, so that a link put in the FIFO's place would not be followed.
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(Path("fifo.ini")).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_TRUE(QFileInfo(Path("link-to-fifo.ini")).isSymLink());
    EXPECT_TRUE(QFileInfo(Path("dangling.ini")).isSymLink());
    // A write through the dangling link would have created its target.
    EXPECT_FALSE(QFileInfo::exists(Path("nowhere.ini")));
}

// Reading follows a link and writing does not. Both kinds of write are tried: one replaces a value
// that is there, the other would append a section.
TEST_F(Ini_Folder, ReadsThroughALinkButNeverWritesThroughIt) {
    Put(Path(), "[Program_Settings]\nInitDir=old\n");
    ASSERT_TRUE(QFile::link(Path(), Path("link.ini")));
    EXPECT_EQ(Read_Ini(Path("link.ini"), Section, QStringLiteral("InitDir")),
              QStringLiteral("old"));
    Write_Ini(Path("link.ini"), Section, QStringLiteral("InitDir"), QStringLiteral("new"));
    Write_Ini(Path("link.ini"), QStringLiteral("Other"), QStringLiteral("x"), QStringLiteral("y"));
    // Two separate ways to go wrong: the link replaced by a regular file, or the file behind it
    // changed.
    EXPECT_TRUE(QFileInfo(Path("link.ini")).isSymLink());
    EXPECT_EQ(Contents(Path()), "[Program_Settings]\nInitDir=old\n");
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. A failed call
// gives 0, the same as a file with no permissions, so a caller expecting 0 needs another check
// that the file is there.
mode_t Mode_Of(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Replacing a file by rename needs write permission on the folder, not on the file, and root
// passes permission checks anyway. The refusal therefore has to come from looking at the file's
// mode.
TEST_F(Ini_Folder, AReadOnlyFileIsNeverWrittenNorMadeWritableEvenByTheAdministrator) {
    for (const mode_t mode : {mode_t(0444), mode_t(0400), mode_t(0)}) {
        // The trace prints the mode in decimal: 292 for 0444, 256 for 0400.
        SCOPED_TRACE(mode);
        Put(Path(), "[Program_Settings]\nInitDir=old\n");
        ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), mode), 0);
        Write_Ini(Path(), Section, QStringLiteral("InitDir"), QStringLiteral("new"));
        // Checked before the mode is opened up again for reading. With mode 0 an ordinary user
        // could not read the file, and Contents would report it as missing.
        EXPECT_EQ(Mode_Of(Path()), mode);
        ::chmod(QFile::encodeName(Path()).constData(), 0600);
        EXPECT_EQ(Contents(Path()), "[Program_Settings]\nInitDir=old\n");
        // The next round needs a new file, made with the default mode.
        QFile::remove(Path());
    }
}

// A replacement is a new file, which would by default belong to the running user and have a mode
// cut by the umask. The old file's owner, group and mode must be carried over to it.
TEST_F(Ini_Folder, TheReplacedFileKeepsItsOwnerGroupAndMode) {
    const QByteArray name = QFile::encodeName(Path());
    struct Row {
        mode_t mode;
        bool other_owner;  // only the administrator can give a file away
    };
    // The modes with group or other write bits matter most: under a umask of 022 a file created
    // with 0664 ends up as 0644, so the mode has to be set explicitly.
    for (const Row row : {Row{0600, false}, Row{0640, false}, Row{0664, false}, Row{0622, true}}) {
        SCOPED_TRACE(row.mode);
        // Passes over this row only; GTEST_SKIP would end the whole test and lose the result of
        // the others.
        if (row.other_owner && ::geteuid() != 0) continue;
        Put(Path(), "[Program_Settings]\nInitDir=old\n");
        ASSERT_EQ(::chmod(name.constData(), row.mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(name.constData(), &before), 0);
        if (row.other_owner) {
            // The system takes bare numbers here, so no such user or group has to exist.
            ASSERT_EQ(::chown(name.constData(), 4321, 8765), 0);
            // Taken again because the first reading still has the old owner and group.
            ASSERT_EQ(::stat(name.constData(), &before), 0);
        }
        Write_Ini(Path(), Section, QStringLiteral("InitDir"), QStringLiteral("new"));
        EXPECT_EQ(Contents(Path()), "[Program_Settings]\nInitDir=new\n");
        struct stat after {};
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        // The old file still exists while the new one is written, so the two cannot share an inode
        // number.
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten in place";
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode & 07777, row.mode);
        QFile::remove(Path());
    }
}

// ---- Text forms ----------------------------------------------------------------------------

QByteArray Utf16(const QByteArray& utf8, QStringConverter::Encoding encoding) {
    // Without this flag the encoder writes no byte order mark.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    // The call gives a lazy result; turning it into the returned byte array does the encoding
    // while the encoder is still alive.
    return encoder(QString::fromUtf8(utf8));
}

struct Form_Row {
    const char* name;
    std::function<QByteArray(const QByteArray&)> form;  // the file's form of LF-ended UTF-8 text
};

void PrintTo(const Form_Row& row, std::ostream* out) { *out << row.name; }

class Text_Form_Cases : public Ini_Folder, public ::testing::WithParamInterface<Form_Row> {};

// One function makes both the starting file and the expected one, so the final comparison covers
// the byte order mark, the encoding and the line ends, also on lines that were added.
TEST_P(Text_Form_Cases, IsReadAndWrittenBackInTheSameForm) {
    auto form = GetParam().form;
    const QByteArray before =
        "[Program_Settings]\nCheck_licence=1\nInitDir=/home/Изображения\n[Other]\nx=y\n";
    Put(Path(), form(before));
    EXPECT_EQ(Read_Ini(Path(), Section, QStringLiteral("Check_licence")), QStringLiteral("1"));
    EXPECT_EQ(Read_Ini(Path(), Section, QStringLiteral("InitDir")),
              QStringLiteral("/home/Изображения"));
    EXPECT_EQ(Read_Ini(Path(), QStringLiteral("Other"), QStringLiteral("x")), QStringLiteral("y"));

    // The three writes take the three paths in turn: replace a value, add a key to an existing
    // section, add a section at the end. The new value is Cyrillic, so it too must be encoded in
    // the file's form.
    Write_Ini(Path(), Section, QStringLiteral("InitDir"), QStringLiteral("/новая"));
    Write_Ini(Path(), Section, QStringLiteral("Check_All_Files"), QStringLiteral("0"));
    Write_Ini(Path(), QStringLiteral("Added"), QStringLiteral("z"), QStringLiteral("1"));
    EXPECT_EQ(Contents(Path()),
              form("[Program_Settings]\nCheck_licence=1\nInitDir=/новая\nCheck_All_Files=0\n"
                   "[Other]\nx=y\n[Added]\nz=1\n"));
}

// Takes its argument by value, because replace() changes the array it is called on.
QByteArray Cr_Only(QByteArray text) { return text.replace('\n', '\r'); }

// For UTF-16 the line ends are changed before encoding, since afterwards a line feed is two bytes
// and a byte-wise replacement would break the text. The UTF-8 mark is put in front of the finished
// text.
INSTANTIATE_TEST_SUITE_P(
    Ini, Text_Form_Cases,
    ::testing::Values(
        Form_Row{"plain", [](const QByteArray& t) { return test::In_Code_Page(t); }},
        Form_Row{"crlf", [](const QByteArray& t) { return test::In_Code_Page(t).replace("\n", "\r\n"); }},
        Form_Row{"utf8_bom", [](const QByteArray& t) { return "\xEF\xBB\xBF" + t; }},
        Form_Row{"utf16_le_bom",
                 [](const QByteArray& t) { return Utf16(t, QStringConverter::Utf16LE); }},
        Form_Row{"utf16_be_bom",
                 [](const QByteArray& t) { return Utf16(t, QStringConverter::Utf16BE); }},
        Form_Row{
            "utf16_le_bom_crlf",
            [](QByteArray t) { return Utf16(t.replace("\n", "\r\n"), QStringConverter::Utf16LE); }},
        Form_Row{"cr_only", [](const QByteArray& t) { return Cr_Only(test::In_Code_Page(t)); }},
        Form_Row{"utf8_bom_cr_only",
                 [](const QByteArray& t) { return "\xEF\xBB\xBF" + Cr_Only(t); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The path fails because one of its parts is a file, not for lack of permission, so the test holds
// for root as well. Silent means that neither call throws and the file in the way keeps its byte.
TEST_F(Ini_Folder, AFolderThatCannotBeWrittenIsSilent) {
    // A regular file where the folder should be: no folder can be made or written there.
    Put(Path("not-a-folder"), "x");
    const QString inside = Path("not-a-folder") + QStringLiteral("/Settings.ini");
    Write_Ini(inside, Section, QStringLiteral("InitDir"), QStringLiteral("x"));
    EXPECT_EQ(Read_Ini(inside, Section, QStringLiteral("InitDir")), QString());
    EXPECT_EQ(Contents(Path("not-a-folder")), "x");
}

TEST_F(Ini_Folder, AMultiMegabyteFileOfGarbageIsReadAndKeptByteForByte) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator random(20131);
    QByteArray garbage(6 * 1024 * 1024, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random.bounded(256));
    // Two halves of 3 MiB each. The line feed after the head puts the section header at the start
    // of a line, and [Tail] ends the section, so no garbage after it can count as one of its keys.
    const QByteArray head = garbage.first(garbage.size() / 2);
    const QByteArray tail = garbage.sliced(garbage.size() / 2);
    // The section sits between two halves of garbage; the tail starts on a line of its own.
    const QByteArray before = head + "\n[Program_Settings]\nInitDir=old\n[Tail]\n" + tail;
    Put(Path(), before);
    EXPECT_EQ(Read_Ini(Path(), Section, QStringLiteral("InitDir")), QStringLiteral("old"));
    Write_Ini(Path(), Section, QStringLiteral("InitDir"), QStringLiteral("new"));
    EXPECT_EQ(Read_Ini(Path(), Section, QStringLiteral("InitDir")), QStringLiteral("new"));
    const QByteArray after = Contents(Path());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of garbage on a
    // failure.
    EXPECT_TRUE(after == head + "\n[Program_Settings]\nInitDir=new\n[Tail]\n" + tail);
}

// The file begins with a valid section and key, so a reader that took even its first part would
// answer x; the empty answer shows that it was refused as a whole.
TEST_F(Ini_Folder, AFileTooBigToTakeIntoMemoryIsNeitherReadNorOverwritten) {
    const QByteArray start = "[Program_Settings]\nInitDir=x\n";
    Put(Path(), start);
    {
        // Sparse: the size costs no disk space.
        QFile file(Path());
        // One byte more than 64 MiB, 67108865 in all; the added part reads as zeros.
        ASSERT_TRUE(file.resize(64 * 1024 * 1024 + 1));
    }
    EXPECT_EQ(Read_Ini(Path(), Section, QStringLiteral("InitDir")), QString());
    Write_Ini(Path(), Section, QStringLiteral("InitDir"), QStringLiteral("y"));
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Size and opening bytes together show that the file was neither replaced nor cut down to its
    // text.
    EXPECT_EQ(file.size(), 64 * 1024 * 1024 + 1);
    EXPECT_EQ(file.read(start.size()), start);
}

// ---- Integer values ------------------------------------------------------------------------

struct Integer_Case {
    const char* text;
    int expected;  // the value, or -(error number) - 100000
};

// Puts an expected error into the same int as an expected value: error 5 becomes -100005.
// Integer_Value's results stay within -32768 to 32767, so the two ranges cannot meet.
constexpr int Fails(int number) { return -100000 - number; }

// The quotes make empty text and outer spaces visible in a failure message.
void PrintTo(const Integer_Case& row, std::ostream* out) { *out << '"' << row.text << '"'; }

class Integer_Value_Cases : public ::testing::TestWithParam<Integer_Case> {};

TEST_P(Integer_Value_Cases, ConvertsOrNamesTheCallersLine) {
    const Integer_Case& row = GetParam();
    const QString text = QString::fromUtf8(row.text);
    // Fails(0) is -100000, so anything above it is a plain value and anything below it an error.
    if (row.expected > Fails(0)) {
        EXPECT_EQ(Integer_Value(text), row.expected);
        return;
    }
    // The call must stay exactly two lines below this one: a line added or removed between them,
    // even a comment, makes the check of the reported line fail.
    const unsigned call_line = std::source_location::current().line() + 2;
    try {
        Integer_Value(text);
        ADD_FAILURE() << "no error";
    } catch (const Miravel_Error& error) {
        // Undoes Fails: -100000 - (-100005) gives 5.
        EXPECT_EQ(error.number(), Fails(0) - row.expected);
        // The error names the line that called Integer_Value, not one inside it.
        EXPECT_EQ(error.where().line(), call_line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ini, Integer_Value_Cases,
    ::testing::Values(
        Integer_Case{"0", 0}, Integer_Case{"1", 1}, Integer_Case{"2", 2}, Integer_Case{" \t1 ", 1},
        Integer_Case{"+1", 1}, Integer_Case{"-1", -1}, Integer_Case{"007", 7},
        Integer_Case{"32767", 32767}, Integer_Case{"-32768", -32768}, Integer_Case{"-0", 0},
        Integer_Case{"", Fails(Err_Type_Mismatch)}, Integer_Case{"  ", Fails(Err_Type_Mismatch)},
        Integer_Case{"abc", Fails(Err_Type_Mismatch)},
        // Any number is taken: a fraction or an exponent, rounded half to even.
        Integer_Case{"1.0", 1}, Integer_Case{" 1.0 ", 1}, Integer_Case{"1.5", 2},
        Integer_Case{"2.5", 2}, Integer_Case{"0.5", 0}, Integer_Case{"-1.5", -2},
        Integer_Case{"-2.5", -2}, Integer_Case{"0.5000000000000000000001", 1},
        Integer_Case{"2.4999999999999999999999", 2}, Integer_Case{".5", 0}, Integer_Case{"5.", 5},
        Integer_Case{"0.05", 0}, Integer_Case{"1e3", 1000}, Integer_Case{"1E+0", 1},
        Integer_Case{"25e-1", 2}, Integer_Case{"35E-1", 4}, Integer_Case{"0.00015e4", 2},
        Integer_Case{"1e-400", 0}, Integer_Case{"0e999999999999", 0},
        Integer_Case{"32767.4999", 32767}, Integer_Case{"-32768.5", -32768},
        Integer_Case{"32767.5", Fails(Err_Overflow)},
        Integer_Case{"-32768.51", Fails(Err_Overflow)}, Integer_Case{"1e5", Fails(Err_Overflow)},
        Integer_Case{"1e400", Fails(Err_Overflow)},
        Integer_Case{".", Fails(Err_Type_Mismatch)},
        Integer_Case{"1e", Fails(Err_Type_Mismatch)}, Integer_Case{"1e+", Fails(Err_Type_Mismatch)},
        Integer_Case{"1.2.3", Fails(Err_Type_Mismatch)},
        Integer_Case{"e3", Fails(Err_Type_Mismatch)},
        Integer_Case{"1e3.5", Fails(Err_Type_Mismatch)},
        Integer_Case{"0x1", Fails(Err_Type_Mismatch)}, Integer_Case{"+", Fails(Err_Type_Mismatch)},
        Integer_Case{"-", Fails(Err_Type_Mismatch)}, Integer_Case{"1 2", Fails(Err_Type_Mismatch)},
        Integer_Case{"--1", Fails(Err_Type_Mismatch)},
        Integer_Case{"\u0661", Fails(Err_Type_Mismatch)},
        Integer_Case{"99999999999999999999x", Fails(Err_Type_Mismatch)},
        Integer_Case{"32768", Fails(Err_Overflow)}, Integer_Case{"-32769", Fails(Err_Overflow)},
        Integer_Case{"99999999999999999999999999", Fails(Err_Overflow)},
        Integer_Case{"-99999999999999999999999999", Fails(Err_Overflow)}));

// Besides ".", the user's own decimal point makes a fraction: "2,5" under the Russian locale of
// the Windows suite. Any other mark between the digits, a comma where the point is ".", is no
// number.
TEST(Integer_Value_Locale, TakesTheLocalesDecimalPointAndNoOtherMark) {
    const QString point = QLocale::system().decimalPoint();
    // 2.5 goes down to 2 and 3.5 up to 4, both to the even neighbour. Dropping the mark would give
    // 25 and 35, and cutting the fraction off would give 3 for the second.
    EXPECT_EQ(Integer_Value(QStringLiteral("2") + point + QStringLiteral("5")), 2);
    EXPECT_EQ(Integer_Value(QStringLiteral("3") + point + QStringLiteral("5")), 4);
    for (const QString& other : {QStringLiteral(","), QStringLiteral(";"), QStringLiteral("'")}) {
        // The system's own decimal point was tested above and has to be accepted, so it is left
        // out here.
        if (other == point) continue;
        SCOPED_TRACE(other.toStdString());
        try {
            // Taken as a decimal point the mark would give 1, and skipped as a digit separator it
            // would give 10; either would reach the failure below.
            Integer_Value(QStringLiteral("1") + other + QStringLiteral("0"));
            ADD_FAILURE() << "no error";
        } catch (const Miravel_Error& error) {
            EXPECT_EQ(error.number(), Err_Type_Mismatch);
        }
    }
}

}  // namespace
}  // namespace miravel
