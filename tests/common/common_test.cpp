// The error box text, the statement numbers of the error trap, and the web-address check.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "common/error_box.h"
#include "platform/qt_seam.h"
#include "common/web_address.h"
#include "support/scripted_seam.h"

namespace miravel {
namespace {

TEST(Error_Box_Test, TextFollowsTheStandardForm) {
    EXPECT_EQ(Error_Box_Text(QStringLiteral("Form_Load"), 53, QStringLiteral("Файл не найден"), 5),
              QStringLiteral("Ошибка функции Form_Load №53, 'Файл не найден', строка 5"));
}

TEST(Error_Box_Test, StatementNumbersCountFromTheTrapLine) {
    test::Scripted_Seam seam;
    {
        const Trap trap("Sample");  // statement 1
        try {                       // statement 2
            // Raise stands two lines below the trap, which itself counts as 1, so the box must say
            // 3. A line added or removed between them changes the expected text.
            Raise(Err_Overflow);    // statement 3
        } catch (const Miravel_Error& error) {
            trap.Report(seam, nullptr, error);
        }
    }
    // Stops the test here when no box was recorded, since the next check indexes the first one.
    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_EQ(seam.boxes[0], QStringLiteral("Ошибка функции Sample №6, 'Переполнение', строка 3"));
}

TEST(Error_Box_Test, EveryListedNumberHasItsOwnDescription) {
    // The text for a number outside the list serves as the baseline: a listed number that yields
    // the same text has no description of its own.
    const std::string unknown = Error_Description(99999);
    for (int number : {5, 6, 7, 13, 52, 53, 57, 61, 70, 75, 76, 380, 481, 32755})
        EXPECT_NE(Error_Description(number), unknown) << number;
    // Differing from the baseline doesn't prove a text right, so one is compared in full.
    EXPECT_EQ(Error_Description(481), "Недопустимый рисунок");
}

TEST(Web_Address_Test, OnlyHttpAndHttpsWithAHostPass) {
    const struct {
        const char* address;
        bool passes;
    } rows[] = {
        {"https://example.org/programs.html#miravel", true},
        {"http://example.org", true},
        {"HTTPS://example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"https://", false},
        {"https://user:pw@example.org", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Is_Web_Address(QUrl(QString::fromUtf8(row.address), QUrl::StrictMode)), row.passes)
            << row.address;
}

// The desktop's opener is started with the target as its one argument, never through a shell:
// a file name full of shell syntax reaches it unchanged and runs nothing.
TEST(Shell_Open_Test, TheTargetIsOneArgumentAndNoShellRunsIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString record = folder.filePath(QStringLiteral("args"));
    {
        // The inner block closes the file before it is run: that flushes the script, and Linux
        // refuses to execute a file still open for writing.
        QFile opener(folder.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        // The script records its argument count, then each argument on its own line. It writes to
        // a temporary name and renames it, so the record never appears half written.
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                     QFile::encodeName(record) + "\"\n");
        opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);
    }
    const QByteArray old_path = qgetenv("PATH");
    // Put first, the folder's xdg-open is found before an installed one; the old entries stay
    // because the script needs mv.
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + old_path);
    // Each piece of shell syntax would create a differently named file, so a failure shows which
    // one ran.
    const QString hostile = folder.filePath(QStringLiteral("a b; touch pwned $(touch pwned2) `touch pwned3`.doc"));
    Qt_Seam().Shell_Open(QUrl::fromLocalFile(hostile));
    qputenv("PATH", old_path);

    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(record) && clock.elapsed() < 10000) QThread::msleep(20);
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly)) << "the opener never ran";
    // One argument, then the path unchanged; the file name cut at its spaces would give 8 pieces.
    EXPECT_EQ(args.readAll(), "1\n" + QFile::encodeName(hostile) + '\n');
    // The names are relative, so a shell would create them in its working directory; both likely
    // folders are searched.
    for (const char* name : {"pwned", "pwned2", "pwned3"})
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(QString::fromLatin1(name))) ||
                     QFile::exists(folder.filePath(QString::fromLatin1(name))))
            << name;
}

}  // namespace
}  // namespace miravel
