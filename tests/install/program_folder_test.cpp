// Where Settings.ini and Log.txt go: the program's folder when the user may write there and it
// is not a system folder (under /usr), otherwise the user's own folder for the program under
// $XDG_CONFIG_HOME.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "test_system_calls.h"

#include "common/program_folder.h"

namespace {

enum class Folder_Kind { Writable, Read_Only, Missing, Named };

struct Folder_Case {
    const char* name;
    Folder_Kind kind;
    bool goes_to_user_folder;
    const char* path = nullptr;  ///< the program's folder, for Named
};

void PrintTo(const Folder_Case& row, std::ostream* out) { *out << row.name; }

class Writable_Folder : public ::testing::TestWithParam<Folder_Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.isValid() && config_.isValid());
        saved_config_home_ = qgetenv("XDG_CONFIG_HOME");
        had_config_home_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    }
    void TearDown() override {
        QFile::setPermissions(program_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        miravel::Set_Program_Folder_For_Tests(QString());
        if (had_config_home_) qputenv("XDG_CONFIG_HOME", saved_config_home_);
        else qunsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir program_, config_;
    QByteArray saved_config_home_;
    bool had_config_home_ = false;
};

TEST_P(Writable_Folder, FollowsWhetherTheUserMayWriteTheProgramFolder) {
    const Folder_Case& row = GetParam();
    QString folder = program_.path();
    if (row.kind == Folder_Kind::Read_Only) {
        // root may write into any folder; install.read_only_folder runs the installed program as
        // an ordinary user instead.
        if (::geteuid() == 0) GTEST_SKIP() << "root can write into a read-only folder";
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else if (row.kind == Folder_Kind::Missing) {
        folder += QStringLiteral("/not-there");
    } else if (row.kind == Folder_Kind::Named) {
        folder = QString::fromUtf8(row.path);
    }
    miravel::Set_Program_Folder_For_Tests(folder);

    const QString user_folder = config_.path() + QStringLiteral("/Miravel");
    const QString chosen = miravel::Writable_Program_Folder();
    EXPECT_EQ(chosen, row.goes_to_user_folder ? user_folder : folder);
    // The user folder is made when it is used, and only then.
    EXPECT_EQ(QDir(user_folder).exists(), row.goes_to_user_folder);
    // The agreement and the help are read from the program's folder in every case.
    EXPECT_EQ(miravel::In_Program_Folder(QStringLiteral("Справка.doc")),
              folder + QStringLiteral("/Справка.doc"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Writable_Folder,
    ::testing::Values(Folder_Case{"writable_portable_folder", Folder_Kind::Writable, false},
                      Folder_Case{"read_only_system_folder", Folder_Kind::Read_Only, true},
                      // Nothing to redirect: the writes fail there as they would anyway.
                      Folder_Case{"missing_folder", Folder_Kind::Missing, false},
                      // Under /usr even root, who may write there, keeps the files in its own
                      // folder: removing the package would leave them behind.
                      Folder_Case{"system_package_folder", Folder_Kind::Named, true, "/usr/lib/miravel"},
                      Folder_Case{"usr_local_install", Folder_Kind::Named, true, "/usr/local/lib/miravel"},
                      Folder_Case{"usr_itself", Folder_Kind::Named, true, "/usr"},
                      // Only /usr itself counts, not a folder whose name merely begins so.
                      Folder_Case{"name_like_usr", Folder_Kind::Named, false, "/usrlocal/miravel"}),
    [](const ::testing::TestParamInfo<Folder_Case>& info) { return std::string(info.param.name); });

// Only an absolute XDG_CONFIG_HOME counts, as the XDG rules say: any other value is ignored and
// ~/.config taken, never a folder relative to wherever the program was started.
TEST(User_Folder, TakesOnlyAnAbsoluteConfigHome) {
    QTemporaryDir home, config, working;
    ASSERT_TRUE(home.isValid() && config.isValid() && working.isValid());
    const QByteArray saved_home = qgetenv("HOME");
    const bool had_config_home = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray saved_config_home = qgetenv("XDG_CONFIG_HOME");
    const QString saved_working = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(home.path()));
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    const QString in_home = home.path() + QStringLiteral("/.config/Miravel");
    const struct {
        const char* label;
        QByteArray value;  // "unset": the variable is not set at all
        QString folder;
    } rows[] = {
        {"absolute", QFile::encodeName(config.path()), config.path() + QStringLiteral("/Miravel")},
        {"relative", "relcfg", in_home},
        {"dot_relative", "./relcfg", in_home},
        {"empty", "", in_home},
        {"unset", "unset", in_home},
    };
    for (const auto& row : rows) {
        if (row.value == "unset") {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", row.value);
        }
        // Through the window's own choice, for a program folder the user may not write in.
        miravel::Set_Program_Folder_For_Tests(QStringLiteral("/usr/lib/miravel"));
        EXPECT_EQ(miravel::Writable_Program_Folder().toStdString(), row.folder.toStdString()) << row.label;
        EXPECT_FALSE(QDir(working.filePath(QStringLiteral("relcfg"))).exists()) << row.label;
    }
    miravel::Set_Program_Folder_For_Tests(QString());
    QDir::setCurrent(saved_working);
    qputenv("HOME", saved_home);
    if (had_config_home) {
        qputenv("XDG_CONFIG_HOME", saved_config_home);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
