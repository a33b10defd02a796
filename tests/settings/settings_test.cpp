// Loading the settings at start-up and saving them at shut-down, through the real window.

#include <gtest/gtest.h>
#include "test_system_calls.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <cstdio>

#include "common/error_box.h"
#include "main_window/check_value.h"
#include "settings/ini_functions.h"
#include "support/address_space.h"
#include "support/form_fixture.h"
#include "support/text_files.h"

namespace miravel {
namespace {

// Runs the real window against a Settings.ini in the fixture's folder. A test writes the file
// first, because loading happens while Make_Form() builds the window, then checks the controls and
// the texts collected in seam.boxes. Close() triggers the save, after which the file is compared
// byte by byte through Saved() or key by key through Saved_Key(). Tests that play a second start
// call form.reset() before the next Make_Form(). The parameterised suite covers what loading
// accepts, and the single tests mostly cover what saving may and may not change.
class Settings_Test : public test::Form_Fixture {
  protected:
    QString Settings_File() const { return Path(QStringLiteral("Settings.ini")); }
    // Gives the raw bytes, so comments, spacing and line ends count in a comparison. The
    // "<missing>" marker keeps a file that cannot be opened apart from an empty one.
    QByteArray Saved() const {
        QFile file(Settings_File());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Goes through the program's own reader, so it gives the value as the next start would see it,
    // not the text of the line.
    QString Saved_Key(const char* key) const {
        return Read_Ini(Settings_File(), QStringLiteral("Program_Settings"),
                        QString::fromLatin1(key));
    }
    // Closing the window runs its shut-down, which saves the settings.
    void Close() { form->close(); }
};

// The box "Settings" shows when loading stops at a key.
QString Settings_Box(int number, int statement) {
    // Builds the expected text with the program's own functions, so a comparison covers the
    // number, its description and the statement together.
    return Error_Box_Text(QStringLiteral("Settings"), number,
                          QString::fromStdString(Error_Description(number)), statement);
}

// Statements of Settings(0) that read each key, counted from its trap line.
constexpr int Reads_Check_licence = 15;
// The box text carries these numbers: adding or removing a counted statement ahead of a read in
// Settings(0) shifts them, and the expected boxes with them.
constexpr int Reads_Check_Analysis_File = 19;
constexpr int Reads_Check_All_Files = 21;

// With no file, loading must neither complain nor create one; the file appears only on closing.
// Check_All_Files starts disabled because analysis is off.
TEST_F(Settings_Test, FirstStartKeepsTheDesignStatesAndClosingWritesAllFourKeys) {
    Main_Form& window = Make_Form();
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(Check_Value(window.Check_licence), 0);
    EXPECT_EQ(window.CommonDialog_File.InitDir, QString());
    EXPECT_EQ(Check_Value(window.Check_Analysis_File), 0);
    EXPECT_TRUE(window.Check_Analysis_File->isEnabled());
    EXPECT_EQ(Check_Value(window.Check_All_Files), 0);
    EXPECT_FALSE(window.Check_All_Files->isEnabled());
    EXPECT_EQ(Check_Value(window.Check_NoVisualization), 1);
    EXPECT_FALSE(QFileInfo::exists(Settings_File()));

    Close();
    // As_New_File wraps the expected text where the save creates the file; tests that save over an
    // existing file compare without it.
    EXPECT_EQ(Saved(),
              test::As_New_File("[Program_Settings]\nCheck_licence=0\nInitDir=\nCheck_Analysis_File=0\n"
                                "Check_All_Files=0\n"));
    EXPECT_TRUE(seam.boxes.isEmpty());
}

// One row: the bytes of the file, then the state expected in the window. Keys after a bad one keep
// their design states, 0 or an empty folder, whatever the file says for them.
struct Load_Case {
    // Also becomes the end of the test's name in GoogleTest, so it must be unique among the rows
    // and hold only letters, digits and underscores.
    const char* name;
    // A QByteArray and not a C string, because one row begins with a zero byte and needs its
    // length given.
    QByteArray file;
    int licence;
    const char* init_dir;
    int analysis;
    int all_files;
    // True in the rows where analysis ends at exactly 1; both 0 and the grey 2 leave folder mode
    // disabled, even when its own value is 1.
    bool all_files_enabled;
    int error;      // 0: no box
    int statement;  // of the box
};

// GoogleTest finds this by argument-dependent lookup and names the row in a failure message;
// otherwise it would dump the bytes of the struct.
void PrintTo(const Load_Case& row, std::ostream* out) { *out << row.name; }

// A separate class, so that only the TEST_P below repeats for each row while the TEST_F cases on
// Settings_Test run once.
class Settings_Load : public Settings_Test, public ::testing::WithParamInterface<Load_Case> {};

// Example: with "x" for analysis, licence 1 and "/pics" are already applied when statement 19
// fails, so analysis stays 0 and Check_All_Files stays 0 although the file says 1.
TEST_P(Settings_Load, AppliesTheKeysInOrderUpToTheFirstBadOne) {
    const Load_Case& row = GetParam();
    Write_File(QStringLiteral("Settings.ini"), row.file);
    Main_Form& window = Make_Form();
    // The whole list is compared, so a second box after the first error fails the test too.
    if (row.error == 0)
        EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    else
        EXPECT_EQ(seam.boxes, QStringList{Settings_Box(row.error, row.statement)});
    EXPECT_EQ(Check_Value(window.Check_licence), row.licence);
    EXPECT_EQ(window.CommonDialog_File.InitDir, QString::fromUtf8(row.init_dir));
    EXPECT_EQ(Check_Value(window.Check_Analysis_File), row.analysis);
    EXPECT_EQ(Check_Value(window.Check_All_Files), row.all_files);
    EXPECT_EQ(window.Check_All_Files->isEnabled(), row.all_files_enabled);
    // "Без визуализации (быстрее)" is never saved: it starts checked whatever the file says.
    EXPECT_EQ(Check_Value(window.Check_NoVisualization), 1);
}

// Joins string literals at compile time, so each argument must be a literal, and the result can be
// glued to neighbouring literals, as the rows with duplicates and the byte order mark do. The
// folder goes in exactly as given.
#define KEYS(licence, dir, analysis, all)                         \
    "[Program_Settings]\nCheck_licence=" licence "\nInitDir=" dir \
    "\nCheck_Analysis_File=" analysis "\nCheck_All_Files=" all "\n"

// The four keys as the program saves them: the folder in the system's own form.
QByteArray Saved_Keys(const char* licence, const char* dir, const char* analysis, const char* all) {
    // A function, since As_Saved_Folder is called at run time. It describes a file whose InitDir
    // line the program has written; KEYS serves for lines left untouched or an empty folder.
    return QByteArray("[Program_Settings]\nCheck_licence=") + licence +
           "\nInitDir=" + test::As_Saved_Folder(dir) + "\nCheck_Analysis_File=" + analysis +
           "\nCheck_All_Files=" + all + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Settings_Load,
    ::testing::Values(
        Load_Case{"both_options_on", KEYS("1", "/pics", "1", "1"), 1, "/pics", 1, 1, true, 0, 0},
        Load_Case{"folder_mode_without_analysis_stays_checked_but_disabled",
                  KEYS("1", "/pics", "0", "1"), 1, "/pics", 0, 1, false, 0, 0},
        Load_Case{"analysis_alone", KEYS("0", "", "1", "0"), 0, "", 1, 0, true, 0, 0},
        Load_Case{"deleted_initdir_line_is_no_error",
                  "[Program_Settings]\nCheck_licence=1\nCheck_Analysis_File=1\nCheck_All_Files=1\n",
                  1, "", 1, 1, true, 0, 0},
        Load_Case{"deleted_check_licence_line_stops_at_once",
                  "[Program_Settings]\nInitDir=/pics\nCheck_Analysis_File=1\nCheck_All_Files=1\n",
                  0, "", 0, 0, false, Err_Type_Mismatch, Reads_Check_licence},
        Load_Case{"empty_check_licence", KEYS("", "/pics", "1", "1"), 0, "", 0, 0, false,
                  Err_Type_Mismatch, Reads_Check_licence},
        Load_Case{"check_licence_not_a_number", KEYS("yes", "/pics", "1", "1"), 0, "", 0, 0, false,
                  Err_Type_Mismatch, Reads_Check_licence},
        Load_Case{"decimal_fraction_is_a_number", KEYS("1.0", "/pics", "1.5", "0e0"), 1, "/pics", 2,
                  0, false, 0, 0},
        Load_Case{"thousand_by_exponent_is_refused_by_the_box", KEYS("1e3", "/pics", "1", "1"), 0,
                  "", 0, 0, false, Err_Invalid_Property_Value, Reads_Check_licence},
        Load_Case{"check_licence_beyond_16_bits", KEYS("40000", "/pics", "1", "1"), 0, "", 0, 0,
                  false, Err_Overflow, Reads_Check_licence},
        Load_Case{"check_licence_3", KEYS("3", "/pics", "1", "1"), 0, "", 0, 0, false,
                  Err_Invalid_Property_Value, Reads_Check_licence},
        Load_Case{"check_licence_negative", KEYS("-1", "/pics", "1", "1"), 0, "", 0, 0, false,
                  Err_Invalid_Property_Value, Reads_Check_licence},
        Load_Case{"bad_analysis_keeps_the_keys_before", KEYS("1", "/pics", "x", "1"), 1, "/pics", 0,
                  0, false, Err_Type_Mismatch, Reads_Check_Analysis_File},
        Load_Case{"missing_all_files",
                  "[Program_Settings]\nCheck_licence=1\nInitDir=/pics\n"
                  "Check_Analysis_File=1\n",
                  1, "/pics", 1, 0, true, Err_Type_Mismatch, Reads_Check_All_Files},
        Load_Case{"all_files_beyond_16_bits", KEYS("1", "/pics", "1", "-32769"), 1, "/pics", 1, 0,
                  true, Err_Overflow, Reads_Check_All_Files},
        Load_Case{"all_files_5", KEYS("1", "/pics", "1", "5"), 1, "/pics", 1, 0, true,
                  Err_Invalid_Property_Value, Reads_Check_All_Files},
        Load_Case{"grey_acceptance", KEYS("2", "/pics", "0", "0"), 2, "/pics", 0, 0, false, 0, 0},
        Load_Case{"grey_analysis_withholds_folder_mode", KEYS("1", "/pics", "2", "0"), 1, "/pics",
                  2, 0, false, 0, 0},
        Load_Case{"names_in_any_case_with_spaces",
                  "[program_settings]\n check_LICENCE = 1 \ninitdir = /pics \n"
                  "CHECK_ANALYSIS_FILE= 1\ncheck_all_files =1\n",
                  1, "/pics", 1, 1, true, 0, 0},
        Load_Case{"first_duplicates_win",
                  KEYS("1", "/first", "1", "1") "Check_licence=0\n" KEYS("0", "/second", "0", "0"),
                  1, "/first", 1, 1, true, 0, 0},
        Load_Case{"utf8_byte_order_mark", "\xEF\xBB\xBF" KEYS("1", "/pics", "1", "1"), 1, "/pics",
                  1, 1, true, 0, 0},
        Load_Case{"cr_line_ends",
                  "[Program_Settings]\rCheck_licence=1\rInitDir=/pics\rCheck_Analysis_File=1\r"
                  "Check_All_Files=1\r",
                  1, "/pics", 1, 1, true, 0, 0},
        Load_Case{"binary_garbage", QByteArray("\x00\xff\x01[=\n\x80\x81\x82", 10), 0, "", 0, 0,
                  false, Err_Type_Mismatch, Reads_Check_licence}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings_Test, NoRegularFileInTheSettingsPlaceIsTreatedAsNoFile) {
    // A folder, a FIFO and a link to a FIFO: none of them may block start-up or shut-down.
    for (const char* kind : {"folder", "fifo", "link-to-fifo"}) {
        SCOPED_TRACE(kind);
        // Clears what the previous round left: remove() takes a FIFO or a link, rmdir() the empty
        // folder. Whichever does not apply simply fails, so the results are not checked.
        QFile::remove(Settings_File());
        QDir(folder.path()).rmdir(QStringLiteral("Settings.ini"));
        const QByteArray path = QFile::encodeName(Settings_File());
        const QByteArray fifo = QFile::encodeName(Path(QStringLiteral("fifo")));
        if (std::string(kind) == "folder") {
            ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Settings.ini")));
        } else if (std::string(kind) == "fifo") {
            // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody
            // does here, so a plain open at start-up would hang the test.
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        } else {
            ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
            ASSERT_EQ(::symlink(fifo.constData(), path.constData()), 0);
        }
        // Boxes pile up in the seam over the rounds, so they are cleared before the window is
        // made, not after, to keep those from loading.
        seam.boxes.clear();
        Main_Form& window = Make_Form();
        EXPECT_EQ(Check_Value(window.Check_licence), 0);
        Close();
        EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
        struct stat status {};
        // lstat looks at the link itself, not its target, so a save that replaced the link with a
        // regular file would be noticed.
        ASSERT_EQ(::lstat(path.constData(), &status), 0);
        EXPECT_FALSE(S_ISREG(status.st_mode));
        // Destroys this round's window before the next round changes what lies at the settings
        // path.
        form.reset();
    }
}

TEST_F(Settings_Test, TheLastFolderAndTheOptionsSurviveARestart) {
    Write_File(QStringLiteral("Settings.ini"), KEYS("1", "", "0", "0"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Мои картинки")));
    const QString picture =
        Write_Image(QStringLiteral("Мои картинки/red.bmp"), 4, 3, QColor(255, 0, 0));
    {
        Main_Form& window = Make_Form();
        seam.open_answers.push_back(picture);
        window.Command_Open_File->click();
        // The seam notes the folder each dialog starts in. InitDir was empty in the file, so the
        // first entry is empty.
        ASSERT_EQ(seam.dialog_folders, QStringList{QString()});
        // The order matters: Check_All_Files is disabled until analysis is on, and Qt ignores
        // click() on a disabled button.
        window.Check_Analysis_File->click();
        window.Check_All_Files->click();
        Close();
        form.reset();
    }
    EXPECT_EQ(Saved_Key("InitDir"), test::As_Saved_Folder(Path(QStringLiteral("Мои картинки"))));

    Main_Form& window = Make_Form();
    EXPECT_EQ(Check_Value(window.Check_Analysis_File), 1);
    EXPECT_EQ(Check_Value(window.Check_All_Files), 1);
    EXPECT_TRUE(window.Check_All_Files->isEnabled());
    window.Command_Open_File->click();  // no answer scripted: the dialog is cancelled
    // The seam outlives the window, so the first run's dialog is still entry 0 and the restarted
    // window's is entry 1.
    ASSERT_EQ(seam.dialog_folders.size(), 2);
    EXPECT_EQ(seam.dialog_folders[1], Path(QStringLiteral("Мои картинки")));
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
}

// A user who opens the file reads the folder as the system writes paths (back slashes on
// Windows); the file is read in either form, so one written with "/" still loads.
TEST_F(Settings_Test, TheFolderIsSavedInTheSystemsFormAndReadInEither) {
    // Two levels deep, so that the path has a separator inside the part the test chooses, and with
    // letters outside ASCII.
    const QString folder_path = Path(QStringLiteral("Фото Миравел/2013"));
    ASSERT_TRUE(QDir().mkpath(folder_path));
    {
        Main_Form& window = Make_Form();
        window.CommonDialog_File.InitDir = folder_path;
        Close();
        form.reset();
    }
    const QString saved = Saved_Key("InitDir");
    EXPECT_EQ(saved, test::As_Saved_Folder(folder_path));
    // Where the system's separator is "/", the saved path must contain it; elsewhere not a single
    // "/" may remain.
    EXPECT_EQ(saved.contains(u'/'), test::Folder_Separator == '/') << saved.toStdString();

    const struct {
        const char* name;
        QString stored;
    } rows[] = {{"system's form", test::As_Saved_Folder(folder_path)}, {"slashes", folder_path}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Write_File(QStringLiteral("Settings.ini"),
                   test::In_Code_Page("[Program_Settings]\nCheck_licence=1\nInitDir=" +
                                      row.stored.toUtf8() +
                                      "\nCheck_Analysis_File=0\nCheck_All_Files=0\n"));
        Main_Form& window = Make_Form();
        EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
        // Whichever form was stored, the window holds the folder with "/", the form Qt uses
        // internally.
        EXPECT_EQ(window.CommonDialog_File.InitDir, folder_path);
        // The open dialog starts there.
        seam.dialog_folders.clear();
        window.Command_Open_File->click();
        EXPECT_EQ(seam.dialog_folders, QStringList{folder_path});
        form.reset();
    }
}

// Written as it stands, this folder would put "Check_licence=1" on a line of its own and accept
// the licence at the next start. The save must leave the old InitDir line in place instead.
TEST_F(Settings_Test, AFolderNameWithALineBreakNeverChangesAnotherKey) {
    Write_File(QStringLiteral("Settings.ini"), KEYS("0", "/old", "0", "0"));
    Main_Form& window = Make_Form();
    window.CommonDialog_File.InitDir =
        QStringLiteral("/tmp/x\nCheck_licence=1\n[Program_Settings]");
    Close();
    EXPECT_EQ(Saved(), KEYS("0", "/old", "0", "0"));
    EXPECT_EQ(Saved_Key("Check_licence"), QStringLiteral("0"));
}

// The missing key stops loading with a box, yet closing adds it with the window's value 0. It must
// go right after the last key of its own section, before the blank line; at the end of the file it
// would belong to [Mine].
TEST_F(Settings_Test, SavingKeepsCommentsAndOtherSectionsAndAddsAMissingKey) {
    const QByteArray before =
        "; edited by hand\n[Program_Settings]\nCheck_licence=1\nInitDir=/pics\n"
        "Check_Analysis_File=1\n\n[Mine]\nkey=value\n";
    Write_File(QStringLiteral("Settings.ini"), before);
    Main_Form& window = Make_Form();
    EXPECT_EQ(seam.boxes, QStringList{Settings_Box(Err_Type_Mismatch, Reads_Check_All_Files)});
    window.CommonDialog_File.InitDir = QStringLiteral("/other");
    Close();
    EXPECT_EQ(Saved(), "; edited by hand\n[Program_Settings]\nCheck_licence=1\nInitDir=" +
                           test::As_Saved_Folder("/other") +
                           "\nCheck_Analysis_File=1\nCheck_All_Files=0\n\n[Mine]\nkey=value\n");
}

// Loading stops at "yes", so the window shows 0 for both analysis and folder mode. Saving those
// zeros would wipe "yes" and "1" from the file, though the user touched neither.
TEST_F(Settings_Test, KeysThatLoadingNeverReachedKeepTheirValuesUnlessTheUserChangedThem) {
    const QByteArray before = KEYS("1", "/pics", "yes", "1") "; mine\n";
    {
        Write_File(QStringLiteral("Settings.ini"), before);
        Main_Form& window = Make_Form();
        EXPECT_EQ(seam.boxes,
                  QStringList{Settings_Box(Err_Type_Mismatch, Reads_Check_Analysis_File)});
        window.CommonDialog_File.InitDir = QStringLiteral("/other");
        Close();
        EXPECT_EQ(Saved(), Saved_Keys("1", "/other", "yes", "1") + "; mine\n");
        form.reset();
    }
    // Changed in the window, a setting is saved whether or not it was loaded.
    Write_File(QStringLiteral("Settings.ini"), before);
    Main_Form& window = Make_Form();
    // The click takes analysis from its design state 0 to 1, which replaces "yes". Folder mode,
    // not reached and not clicked, keeps the file's 1 although the window has 0.
    window.Check_Analysis_File->click();
    Close();
    EXPECT_EQ(Saved(), Saved_Keys("1", "/pics", "1", "1") + "; mine\n");
}

TEST_F(Settings_Test, TheProgramFoldersFileIsReadWhileTheUsersCopyDoesNotExistYet) {
    Write_File(QStringLiteral("Settings.ini"), KEYS("1", "/pics", "1", "1"));
    Main_Form& window = Make_Form();
    // The settings have moved to the user's folder, where nothing has been saved yet.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("user")));
    const QString users_copy = Path(QStringLiteral("user/Settings.ini"));
    INI_Functions::Settings_Path = users_copy;
    // Resets what the first load set, so that the values checked after Settings(0) must come from
    // the reload, which finds no user's copy and falls back to the program folder's file.
    Set_Check_Value(window.Check_licence, 0);
    window.Check_Analysis_File->setCheckState(Qt::Unchecked);
    window.CommonDialog_File.InitDir.clear();
    Settings(0, window);
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(Check_Value(window.Check_licence), 1);
    EXPECT_EQ(window.CommonDialog_File.InitDir, QStringLiteral("/pics"));
    EXPECT_EQ(Check_Value(window.Check_Analysis_File), 1);
    EXPECT_EQ(Check_Value(window.Check_All_Files), 1);

    // The first save writes the user's copy; the program folder's file stays as it was.
    window.Check_All_Files->click();
    Close();
    QFile copy(users_copy);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Folder mode went from 1 to 0 by the click, so the two files now differ in the last key,
    // which shows which of them was written.
    EXPECT_EQ(copy.readAll(), test::As_New_File(Saved_Keys("1", "/pics", "1", "0")));
    EXPECT_EQ(Saved(), KEYS("1", "/pics", "1", "1"));
}

TEST_F(Settings_Test, ASettingsFileBiggerThanTheMemoryLeftIsOutOfMemoryNotTheEnd) {
    {
        QFile file(Settings_File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(KEYS("1", "/pics", "1", "1"));
        // Sparse: the size costs no disk space, and the zeros are garbage lines of no key.
        ASSERT_TRUE(file.resize(60 * 1024 * 1024));
    }
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process because the memory limit would otherwise hold for the tests that
    // follow. The file is 60 MiB and only 32 MiB more may be mapped, so reading it whole must
    // fail, although its first lines are good. Exit code 0 means exactly one box, with error 7,
    // and a Log_Path that is set, so start-up went on past the failure.
    EXPECT_EXIT(
        {
            test::Limit_Address_Space_To_Current_Plus(rlim_t(32) << 20);
            Main_Form& window = Make_Form();
            const bool ok =
                seam.boxes.size() == 1 &&
                seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Settings №7, ")) &&
                window.Log_Path == Path(QStringLiteral("Log.txt"));
            if (!ok) std::fprintf(stderr, "boxes: %s\n", qUtf8Printable(seam.boxes.join(u'|')));
            std::fflush(stderr);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Here 1 is checked and 2 is grey, while Qt's CheckState has 1 for partially checked and 2 for
// checked; saving Qt's number directly would swap them.
TEST_F(Settings_Test, AGreyValueIsSavedAsTwo) {
    Write_File(QStringLiteral("Settings.ini"), KEYS("2", "", "2", "0"));
    Make_Form();
    Close();
    EXPECT_EQ(Saved(), KEYS("2", "", "2", "0"));
}

TEST_F(Settings_Test, OtherModesDoNothing) {
    Write_File(QStringLiteral("Settings.ini"), KEYS("1", "/pics", "1", "1"));
    Main_Form& window = Make_Form();
    // Makes window and file disagree, 0 against 1, so that a mode that wrongly saves changes the
    // file and one that wrongly loads changes the box.
    window.Check_Analysis_File->click();
    // The values just outside 0 and 1, and the largest 16-bit number.
    for (const std::int16_t mode : {std::int16_t{-1}, std::int16_t{2}, std::int16_t{32767}})
        Settings(mode, window);
    EXPECT_EQ(Saved(), KEYS("1", "/pics", "1", "1"));
    EXPECT_EQ(Check_Value(window.Check_Analysis_File), 0);
    EXPECT_TRUE(seam.boxes.isEmpty());
}

TEST_F(Settings_Test, AFolderThatCannotBeWrittenIsNotReported) {
    Make_Form();
    Write_File(QStringLiteral("not-a-folder"), "x");
    // The parent is a regular file, so nothing can be created under it even by root, whom
    // permission bits would not stop. The path changes after start-up, so only the save meets it.
    INI_Functions::Settings_Path = Path(QStringLiteral("not-a-folder/Settings.ini"));
    Close();
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    // The failed save must not fall back to writing in the program folder either.
    EXPECT_FALSE(QFileInfo::exists(Settings_File()));
}

}  // namespace
}  // namespace miravel
