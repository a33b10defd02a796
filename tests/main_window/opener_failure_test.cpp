// When the desktop's opener reports that it could not open the help document or the update
// page, the user gets the standard error box with the number, the description and the path;
// otherwise a click would seem to do nothing.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "common/error_box.h"
#include "common/errors.h"
#include "platform/qt_seam.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

class Opener_Failure_Test : public test::Form_Fixture {};

TEST_F(Opener_Failure_Test, HelpThatNoApplicationOpensGetsTheStandardBox) {
    const QString help = Path(QStringLiteral("Справка.doc"));
    seam.open_failure = Opener_Failure(QUrl::fromLocalFile(help), 3);
    Main_Form& form = Make_Form();
    form.Command_Help_Click();
    ASSERT_EQ(seam.opened.size(), 1u);
    EXPECT_EQ(seam.boxes, QStringList{Error_Box_Text(
                              QStringLiteral("Command_Help_Click"), Err_No_Application,
                              QStringLiteral("Нет приложения, которое может открыть «%1»")
                                  .arg(QDir::toNativeSeparators(help)),
                              4)});
}

TEST_F(Opener_Failure_Test, UpdatePageThatNoBrowserOpensGetsTheStandardBox) {
    const QUrl page(Main_Form::Update_Page_Address());
    seam.open_failure = Opener_Failure(page, 4);
    Main_Form& form = Make_Form();
    form.Label_URL_Click();
    EXPECT_EQ(seam.boxes, QStringList{Error_Box_Text(
                              QStringLiteral("Label_URL_Click"), Err_No_Application,
                              QStringLiteral("Нет приложения, которое может открыть «%1»")
                                  .arg(page.toString()),
                              4)});
}

TEST_F(Opener_Failure_Test, AnOpenerThatSucceedsShowsNothing) {
    Main_Form& form = Make_Form();
    form.Command_Help_Click();
    form.Label_URL_Click();
    EXPECT_EQ(seam.opened.size(), 2u);
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
}

// The real seam reads the opener's exit status: xdg-open's 2 is a missing file, the rest is no
// application that could open it; 0 reports nothing. (Windows asks the shell instead:
// windows_test.)
TEST(Opener_Exit_Status, BecomesTheErrorOfTheBox) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("Справка.doc"));
    const struct {
        int exit_status;
        int number;
        QString description;
    } rows[] = {
        {0, 0, {}},
        {2, Err_File_Not_Found, QStringLiteral("Файл не найден: «%1»").arg(target)},
        {3, Err_No_Application, QStringLiteral("Нет приложения, которое может открыть «%1»").arg(target)},
        {4, Err_No_Application, QStringLiteral("Нет приложения, которое может открыть «%1»").arg(target)},
    };
    const QByteArray old_path = qgetenv("PATH");
    for (const auto& row : rows) {
        {
            QFile opener(folder.filePath(QStringLiteral("xdg-open")));
            ASSERT_TRUE(opener.open(QIODevice::WriteOnly | QIODevice::Truncate));
            opener.write("#!/bin/sh\nexit " + QByteArray::number(row.exit_status) + "\n");
            opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(folder.path()) + ':' + old_path);
        bool reported = false;
        int number = 0;
        QString description;
        Qt_Seam().Shell_Open(QUrl::fromLocalFile(target), [&](int n, const QString& text) {
            reported = true;
            number = n;
            description = text;
        });
        qputenv("PATH", old_path);
        // The answer comes through the event loop; a success leaves nothing to wait for but
        // the opener's end.
        QElapsedTimer clock;
        clock.start();
        while (!reported && clock.elapsed() < (row.exit_status == 0 ? 1500 : 10000)) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        EXPECT_EQ(reported, row.number != 0) << row.exit_status;
        EXPECT_EQ(number, row.number) << row.exit_status;
        EXPECT_EQ(description, row.description) << row.exit_status;
    }
}

}  // namespace
}  // namespace miravel
