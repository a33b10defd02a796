// The agreement window and the acceptance that gates the open command.

#include "agreement/licence_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QPrinter>
#include <QTest>
#include <QWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <cmath>
#include <cstdio>

#include "agreement/licence_text.h"
#include "common/error_box.h"
#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "settings/ini_functions.h"
#include "support/address_space.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

// Compared as the single element of the list of shown boxes, so a test that uses it fails on
// another wording, on a second box and on no box alike.
const QString Gate_Message = QStringLiteral(
    "Для работы с программой ознакомьтесь с Лицензионным Соглашением и примите его.");

// A test sets up its files first, then calls Make_Form(), which loads them, and then opens the
// agreement. Show_Agreement() and Close_Agreement() go through the button and the window's close,
// so the copying of the tick between the agreement's box and the main form's hidden box runs as it
// does for a user.
class Licence_Test : public test::Form_Fixture {
protected:
    // Must come before Make_Form(). The value goes into the file as given, so "2" makes the grey
    // state. The two other check keys need a number, because loading stops at the first text
    // Integer_Value() rejects, and an empty one is rejected; InitDir is plain text and may be
    // empty.
    void Accepted(const char* value) {
        Write_File(QStringLiteral("Settings.ini"),
                   QByteArray("[Program_Settings]\nCheck_licence=") + value +
                       "\nInitDir=\nCheck_Analysis_File=0\nCheck_All_Files=0\n");
    }
    // Needs a form from Make_Form(). The reference is good until the window is closed, since
    // closing deletes it.
    Licence_form& Show_Agreement() {
        form->Command_Licence->click();
        Licence_form* window = form->Licence_Window();
        EXPECT_NE(window, nullptr);
        return *window;
    }
    // The user closes the agreement window with its title-bar close box.
    void Close_Agreement(Licence_form& window) {
        // Taken before closing: a QPointer turns null when its object is destroyed, while `window`
        // itself dangles from then on.
        QPointer<Licence_form> closed(&window);
        EXPECT_TRUE(window.close());
        // Deletion by deleteLater() is a posted event, and no event loop runs here to deliver it.
        // Sending it by hand makes the checks below see the window gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(closed.isNull()) << "the window is unloaded";
        EXPECT_EQ(form->Licence_Window(), nullptr);
    }
};

// One control's expected place and text; `name` is the object name that findChild() looks up.
struct Control_Row {
    const char* name;
    // Null for a control without a caption; its text is then not compared.
    const char* caption;
    int left, top, width, height;  // twips
};

// The agreement window's controls at 15 twips per pixel.
const Control_Row Controls[] = {
    {"Textbox_licence", nullptr, 120, 120, 9975, 4815},
    {"Check_licence", "Я согласен со всеми условиями соглашения", 120, 5160, 4455, 255},
    {"Command_Print_Licence", "Печать лицензионного соглашения", 6960, 5040, 3132, 375},
};

TEST_F(Licence_Test, TheWindowIsAsDesigned) {
    Main_Form& main = Make_Form();
    Licence_form& window = Show_Agreement();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Miravel v.1.2 FINAL, 2013 г. - Лицензионное соглашение"));
    // Equal minimum and maximum sizes keep the window from being resized. The width is the text
    // box's 9975 / 15 = 665 pixels plus its left offset of 120 / 15 = 8 on both sides: 681.
    EXPECT_EQ(window.minimumSize(), QSize(681, 370));
    EXPECT_EQ(window.maximumSize(), QSize(681, 370));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // A fixed single border: no sizing frame on Windows either.
    EXPECT_TRUE(flags & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_EQ(window.windowIcon().pixmap(32).toImage(), main.windowIcon().pixmap(32).toImage());
    // Needed beside the comparison above, which two empty icons would pass as well.
    EXPECT_FALSE(window.windowIcon().isNull());

    for (const Control_Row& row : Controls) {
        SCOPED_TRACE(row.name);
        auto* control = window.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        // Rounded, not cut: the print button's 3132 twips are 208.8 pixels and must give 209.
        auto px = [](int twips) { return static_cast<int>(std::lround(twips / 15.0)); };
        EXPECT_EQ(control->geometry(),
                  QRect(px(row.left), px(row.top), px(row.width), px(row.height)));
        if (row.caption) {
            EXPECT_EQ(qobject_cast<QAbstractButton*>(control)->text(),
                      QString::fromUtf8(row.caption));
        }
    }
    EXPECT_TRUE(window.Textbox_licence->isReadOnly());
    EXPECT_EQ(window.Textbox_licence->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window.Textbox_licence->font().styleHint(), QFont::Serif);
    EXPECT_EQ(window.Textbox_licence->font().pointSizeF(), 12);
    EXPECT_TRUE(window.Check_licence->font().bold());

    // First focus on the tick, then the text, then the print button.
    EXPECT_EQ(window.focusWidget(), window.Check_licence);
    QList<QWidget*> order;
    QWidget* next = window.Check_licence;
    do {
        // The focus chain is a ring that also runs through the window itself and the inner parts
        // of its controls, so just the three designed controls are noted. The walk starts at the
        // tick and ends on coming back to it, which is why the condition is tested after the step.
        if (next == window.Check_licence || next == window.Textbox_licence ||
            next == window.Command_Print_Licence)
            order << next;
        next = next->nextInFocusChain();
    } while (next != window.Check_licence);
    EXPECT_EQ(order, (QList<QWidget*>{window.Check_licence, window.Textbox_licence,
                                      window.Command_Print_Licence}));
}

TEST_F(Licence_Test, TheWindowOpensOverTheMiddleOfTheMainWindow) {
    // The main form is shown before the agreement opens, so that there is a placed window to
    // centre over.
    Main_Form& main = Make_Form();
    main.show();
    Licence_form& window = Show_Agreement();
    const QPoint offset = window.frameGeometry().center() - main.frameGeometry().center();
    // Centres of rectangles of other parity differ by up to a pixel each way.
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << ", " << offset.y();
}

TEST_F(Licence_Test, TheMainWindowIsDisabledWhileTheAgreementIsOpen) {
    Main_Form& main = Make_Form();
    Licence_form& window = Show_Agreement();
    EXPECT_FALSE(main.isEnabled());
    // A window may be enabled while its owner is disabled, and its controls follow the window.
    // These two checks show that the lock stops at the main form.
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(window.Check_licence->isEnabled());
    // A disabled window takes no command.
    main.Command_Open_File->click();
    // Nothing has been accepted, so a click that got through would have raised the gate's box.
    // Both lists being empty shows that the command did not run at all, not that the gate refused
    // it.
    EXPECT_TRUE(seam.dialog_titles.isEmpty());
    EXPECT_TRUE(seam.boxes.isEmpty());
    Close_Agreement(window);
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(Licence_Test, TheAgreementWindowIsOwnedByTheMainWindow) {
    Main_Form& main = Make_Form();
    // Without a native window the main form's windowHandle() would be null, and the owner check
    // below would have no window to compare with.
    main.show();
    Licence_form& window = Show_Agreement();
    // Owned, the window manager keeps it above its owner (WM_TRANSIENT_FOR on X11) and does
    // not list or minimise it apart from it.
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->transientParent(), main.windowHandle());
    EXPECT_EQ(window.windowType(), Qt::Dialog);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(Licence_Test, ClosingTheAgreementGivesTheFocusBackToTheControlThatHadIt) {
    Main_Form& main = Make_Form();
    main.show();
    QApplication::setActiveWindow(&main);
    // The gate's path: "Открыть файл" had the focus when the agreement opened.
    main.Command_Open_File->setFocus();
    // click() does not move the focus as a mouse press can, so the focus had to be set by hand.
    // Without an acceptance this click opens the agreement through the gate.
    main.Command_Open_File->click();
    ASSERT_NE(main.Licence_Window(), nullptr);
    Close_Agreement(*main.Licence_Window());
    EXPECT_EQ(main.focusWidget(), main.Command_Open_File);
    // Opened with its own button, the focus goes back to that button.
    main.Command_Licence->setFocus();
    Close_Agreement(Show_Agreement());
    EXPECT_EQ(main.focusWidget(), main.Command_Licence);
}

TEST_F(Licence_Test, ThePrintDialogBelongsToTheAgreementWindowWhichIsActiveAgainAfterwards) {
    Make_Form().show();
    Licence_form& window = Show_Agreement();
    for (const bool printed : {true, false}) {
        SCOPED_TRACE(printed ? "printed" : "cancelled");
        // Stands in for the print dialog: returning true accepts it, false cancels it. Output goes
        // to a PDF in the test's folder, so the accepted round needs no printer.
        seam.on_print_dialog = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(Path(QStringLiteral("agreement.pdf")));
            // When the dialog goes, the window manager activates whatever it likes.
            form->activateWindow();
            // Takes the activation away from the agreement; otherwise it would still be active
            // afterwards and the check below would prove nothing.
            QApplication::setActiveWindow(form.get());
            return printed;
        };
        // Emptied for each round, so the comparison below also shows that the dialog was asked for
        // exactly once.
        seam.print_dialog_parents.clear();
        window.Command_Print_Licence->click();
        EXPECT_EQ(seam.print_dialog_parents, std::vector<QWidget*>{&window});
        // Activation may arrive through later events, so they are processed for up to two seconds
        // until the agreement is active.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 2000));
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
}

TEST_F(Licence_Test, FirstStartGatesTheOpenCommandUntilTheTickIsGivenAndTheWindowClosed) {
    Main_Form& main = Make_Form();
    main.Command_Open_File->click();
    EXPECT_EQ(seam.boxes, QStringList{Gate_Message});
    EXPECT_TRUE(seam.dialog_titles.isEmpty());
    Licence_form* window = main.Licence_Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Check_Value(window->Check_licence), 0);

    window->Check_licence->click();
    // The tick counts only once the window is closed.
    EXPECT_EQ(Check_Value(main.Check_licence), 0);
    Close_Agreement(*window);
    EXPECT_EQ(Check_Value(main.Check_licence), 1);
    EXPECT_TRUE(main.isEnabled());

    main.Command_Open_File->click();
    // The list still holds the one box from the first click, so the second click added none.
    EXPECT_EQ(seam.boxes, QStringList{Gate_Message});
    EXPECT_EQ(seam.dialog_titles, QStringList{QStringLiteral("Открыть файл изображения")});

    // Closing the main form saves the settings. The tick has then gone from the agreement's box to
    // the hidden box, and from there to the file.
    main.close();
    EXPECT_EQ(Read_Ini(Path(QStringLiteral("Settings.ini")), QStringLiteral("Program_Settings"),
                       QStringLiteral("Check_licence")),
              QStringLiteral("1"));
}

TEST_F(Licence_Test, UntickingAndClosingWithdrawsTheAcceptance) {
    Accepted("1");
    Main_Form& main = Make_Form();
    Licence_form& window = Show_Agreement();
    EXPECT_EQ(Check_Value(window.Check_licence), 1);
    window.Check_licence->click();
    Close_Agreement(window);
    EXPECT_EQ(Check_Value(main.Check_licence), 0);

    // The gate goes by the hidden box as it stands now, not by the 1 that was loaded at start-up.
    main.Command_Open_File->click();
    EXPECT_EQ(seam.boxes, QStringList{Gate_Message});
    EXPECT_TRUE(seam.dialog_titles.isEmpty());
    ASSERT_NE(main.Licence_Window(), nullptr);
    EXPECT_EQ(Check_Value(main.Licence_Window()->Check_licence), 0);
}

TEST_F(Licence_Test, TheGreyValueFromAHandEditedFilePassesTheGate) {
    Accepted("2");
    Main_Form& main = Make_Form();
    main.Command_Open_File->click();
    // The gate lets 2 through as it does 1; the tests see it refuse 0.
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(seam.dialog_titles.size(), 1);

    Licence_form& window = Show_Agreement();
    EXPECT_EQ(Check_Value(window.Check_licence), 2);
    // A click turns the grey box into a plain tick, and a second one clears it.
    window.Check_licence->click();
    EXPECT_EQ(Check_Value(window.Check_licence), 1);
    window.Check_licence->click();
    EXPECT_EQ(Check_Value(window.Check_licence), 0);
    // A three-state QCheckBox left to itself would go from clear to grey here. This box must go to
    // a plain tick, so clicking cannot bring the grey value back.
    window.Check_licence->click();
    EXPECT_EQ(Check_Value(window.Check_licence), 1);
    Close_Agreement(window);
    EXPECT_EQ(Check_Value(main.Check_licence), 1);
}

TEST_F(Licence_Test, EachShowingReadsTheHiddenBoxAgain) {
    Main_Form& main = Make_Form();
    Licence_form& first = Show_Agreement();
    first.Check_licence->click();
    Close_Agreement(first);
    // The first closing left 1 in the hidden box. Setting it to 0 tells a fresh reading from a
    // remembered tick, which would show 1.
    Set_Check_Value(main.Check_licence, 0);
    Licence_form& second = Show_Agreement();
    EXPECT_EQ(Check_Value(second.Check_licence), 0);
}

TEST_F(Licence_Test, UnloadingAHiddenWindowCopiesNothing) {
    Main_Form& main = Make_Form();
    Licence_form& window = Show_Agreement();
    window.Check_licence->click();
    // The one step that differs from an ordinary tick and close: the tick is carried over when the
    // window is visible at closing, and dropped when it is hidden.
    window.hide();
    Close_Agreement(window);
    EXPECT_EQ(Check_Value(main.Check_licence), 0);
    EXPECT_TRUE(seam.boxes.isEmpty());
}

TEST_F(Licence_Test, ClosingTheMainWindowTakesTheAgreementWithItCopyingNothing) {
    Main_Form& main = Make_Form();
    main.show();
    Licence_form& window = Show_Agreement();
    QPointer<Licence_form> gone(&window);
    window.Check_licence->click();
    // The agreement is still open and ticked here. It goes down with its owner, not by the user's
    // own closing, so the tick must reach neither the hidden box nor the saved file.
    main.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "no agreement window is left behind on its own";
    EXPECT_EQ(main.Licence_Window(), nullptr);
    EXPECT_EQ(Check_Value(main.Check_licence), 0);
    EXPECT_EQ(Read_Ini(Path(QStringLiteral("Settings.ini")), QStringLiteral("Program_Settings"),
                       QStringLiteral("Check_licence")),
              QStringLiteral("0"));
    EXPECT_TRUE(seam.boxes.isEmpty());
}

TEST_F(Licence_Test, AThreeLineAgreementIsShownAsThreeLines) {
    Write_File(Licence_File_Name, "A\n\nB\n");
    Make_Form();
    // Every line gets five spaces in front, the empty one too, and CR LF stands between lines. The
    // file's last LF ends "B" and does not start a fourth line.
    EXPECT_EQ(Public_Functions::Licence_Text, QStringLiteral("     A\r\n     \r\n     B"));
    Licence_form& window = Show_Agreement();
    EXPECT_EQ(window.Textbox_licence->document()->blockCount(), 3);
    // The text box gives its line breaks back as a lone LF, hence the difference from
    // Licence_Text.
    EXPECT_EQ(window.Textbox_licence->toPlainText(), QStringLiteral("     A\n     \n     B"));
}

TEST_F(Licence_Test, AMissingAgreementFileIsReportedAndTheTitleAndLogAreSetAllTheSame) {
    ASSERT_TRUE(QFile::remove(Path(Licence_File_Name)));
    Accepted("1");
    Main_Form& main = Make_Form();
    // Exactly one box: the failed reading is reported once, and the steps checked below, the
    // settings among them, are still carried out.
    EXPECT_EQ(seam.boxes, QStringList{Error_Box_Text(QStringLiteral("Form_Load"), 53,
                                                     QStringLiteral("Файл не найден"), 7)});
    EXPECT_EQ(Check_Value(main.Check_licence), 1);
    EXPECT_EQ(Public_Functions::Program_Title, QStringLiteral("Miravel v.1.2 FINAL, 2013 г."));
    EXPECT_EQ(main.windowTitle(), Public_Functions::Program_Title);
    EXPECT_EQ(main.Log_Path, Path(QStringLiteral("Log.txt")));

    Licence_form& window = Show_Agreement();
    EXPECT_EQ(window.Textbox_licence->toPlainText(), QString());
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Miravel v.1.2 FINAL, 2013 г. - Лицензионное соглашение"));
    EXPECT_EQ(Check_Value(window.Check_licence), 1);
}

TEST_F(Licence_Test, AnAgreementBiggerThanTheMemoryIsOutOfMemoryAndStartUpGoesOn) {
    {
        // Sparse: the size costs no disk space.
        QFile file(Path(Licence_File_Name));
        // 1 GiB, four times the 256 MiB of headroom the child process gets.
        ASSERT_TRUE(file.resize(qint64(1) << 30));
    }
    Accepted("1");
    // In a child process under an address-space limit of 256 MiB above what it holds: the
    // gigabyte cannot be taken, and the test itself keeps its memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style starts the test program again and reruns this test up to here, so the
    // child has its own files. Failed expectations in the child would not reach the parent, so the
    // result is gathered in `ok` and passed on as the exit code. _exit() skips the usual clean-up,
    // which is why stderr is flushed first. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            test::Limit_Address_Space_To_Current_Plus(rlim_t(256) << 20);
            Main_Form& main = Make_Form();
            const QStringList expected{Error_Box_Text(QStringLiteral("Form_Load"), 7,
                                                      QString::fromStdString(Error_Description(7)), 7)};
            const bool ok = seam.boxes == expected && Check_Value(main.Check_licence) == 1 &&
                            Public_Functions::Licence_Text.isEmpty() &&
                            main.windowTitle() == QStringLiteral("Miravel v.1.2 FINAL, 2013 г.") &&
                            main.Log_Path == Path(QStringLiteral("Log.txt"));
            if (!ok) std::fprintf(stderr, "boxes: %s\n", qUtf8Printable(seam.boxes.join(u'|')));
            std::fflush(stderr);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace miravel
