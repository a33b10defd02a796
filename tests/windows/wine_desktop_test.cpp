// The window program's Windows paths on a real Windows desktop, as wine's X11 driver gives one
// (with_wine_desktop.sh: Xvfb, openbox, Qt's "windows" platform, printers from a print server of
// the test's own): the taskbar window and the main window fitted to the work area, the
// agreement window kept above the disabled main window and the focus after it, the print
// dialog owned by the agreement window, and printing on the system's printers with the default
// printer kept. Everything is read back through the system's own calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "agreement/licence_form.h"
#include "agreement/printer_functions.h"
#include "common/program_folder.h"
#include "host_tools.h"
#include "main_window/command_button.h"
#include "main_window/main_form.h"
#include "platform/qt_seam.h"
#include "platform/taskbar.h"

namespace miravel {
namespace {

HWND Handle(const QWidget& window) { return reinterpret_cast<HWND>(window.winId()); }

QRect Rect_Of(const RECT& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

QRect Window_Rect(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return Rect_Of(r);
}

QRect System_Work_Area() {
    RECT r{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return Rect_Of(r);
}

// True when `upper` lies above `lower` in the system's stack of top-level windows.
bool Above(HWND upper, HWND lower) {
    for (HWND window = ::GetWindow(lower, GW_HWNDPREV); window;
         window = ::GetWindow(window, GW_HWNDPREV))
        if (window == upper) return true;
    return false;
}

std::string Text(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
        .toStdString();
}

// The desktop with_wine_desktop.sh made: "shell" (wine's own with its taskbar) or "root".
QString Desktop() { return qEnvironmentVariable("MIRAVEL_WINE_DESKTOP"); }

// The real desktop's answers, with the message boxes recorded instead of shown.
class Desktop_Seam : public Qt_Seam {
  public:
    QStringList boxes;
    void Message_Box(QWidget*, const QString& text) override { boxes << text; }
};

class Wine_Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != u"windows" || Desktop().isEmpty())
            GTEST_SKIP() << "not on a Windows desktop (run through with_wine_desktop.sh)";
        ASSERT_TRUE(folder.isValid());
        Set_Program_Folder_For_Tests(folder.path());
        QFile agreement(folder.filePath(QStringLiteral("Лицензионное соглашение.txt")));
        ASSERT_TRUE(agreement.open(QIODevice::WriteOnly));
        agreement.write("Agreement\r\n");
        agreement.close();
        main = std::make_unique<Main_Form>(seam);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }
    void TearDown() override {
        main.reset();
        Set_Program_Folder_For_Tests(QString());
    }

    Licence_form& Open_Agreement() {
        main->Command_Licence->click();
        Licence_form* window = main->Licence_Window();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ::GetForegroundWindow() == Handle(*window); },
                                    10000))
            << "the agreement window is not the active one";
        return *window;
    }

    QTemporaryDir folder;
    Desktop_Seam seam;
    std::unique_ptr<Main_Form> main;
};

TEST_F(Wine_Desktop, TheTaskbarIsTheShellTrayWindowsRectangle) {
    const HWND tray = ::FindWindowW(L"Shell_TrayWnd", L"");
    ASSERT_NE(tray, nullptr) << "the desktop has no taskbar window";
    const QRect seen = Window_Rect(tray);
    const std::optional<Taskbar_Rect> taskbar = platform::Taskbar_Window();
    ASSERT_TRUE(taskbar.has_value());
    EXPECT_EQ(*taskbar, (Taskbar_Rect{seen.left(), seen.top(), seen.right() + 1, seen.bottom() + 1}));
    if (Desktop() == u"shell") {
        // Wine's own desktop keeps its taskbar along the foot of the screen.
        const int width = ::GetSystemMetrics(SM_CXSCREEN);
        const int height = ::GetSystemMetrics(SM_CYSCREEN);
        EXPECT_EQ(taskbar->Left, 0);
        EXPECT_EQ(taskbar->Right, width);
        EXPECT_EQ(taskbar->Bottom, height);
        EXPECT_GT(taskbar->Top, height / 2);
        EXPECT_TRUE(::IsWindowVisible(tray));
    }
}

TEST_F(Wine_Desktop, TheMainWindowFillsTheWorkArea) {
    // The work area the system gives, the screen less the taskbar, taken by the window's frame
    // as Qt places it. (The system's own rectangle of the window is 4 pixels wider at the left,
    // the right and the foot under wine: Qt leaves out the borders that Windows 10 keeps
    // invisible, which wine draws.)
    const QRect work_area = System_Work_Area();
    if (Desktop() == u"shell") {
        ASSERT_LT(work_area.bottom() + 1, ::GetSystemMetrics(SM_CYSCREEN)) << "no room for the taskbar";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->frameGeometry() == work_area; }, 10000))
        << "frame " << Text(main->frameGeometry()) << ", work area " << Text(work_area)
        << ", the system's rectangle " << Text(Window_Rect(Handle(*main))) << " on the "
        << Desktop().toStdString() << " desktop";
}

TEST_F(Wine_Desktop, TheAgreementWindowStaysAboveTheDisabledMainWindow) {
    Licence_form& window = Open_Agreement();
    EXPECT_EQ(::GetWindow(Handle(window), GW_OWNER), Handle(*main));
    EXPECT_FALSE(::IsWindowEnabled(Handle(*main)));
    EXPECT_TRUE(Above(Handle(window), Handle(*main)));

    // A click on the main window well away from the agreement window, as a user's mouse gives
    // it: the agreement window stays above it and stays the active one.
    const QPoint on_main = main->mapToGlobal(QPoint(40, main->height() - 40));
    ASSERT_FALSE(window.frameGeometry().contains(on_main));
    ::SetCursorPos(on_main.x(), on_main.y());
    INPUT click[2]{};
    click[0].type = click[1].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    EXPECT_EQ(::SendInput(2, click, sizeof(INPUT)), 2u);
    QTest::qWait(500);
    EXPECT_TRUE(Above(Handle(window), Handle(*main)));
    EXPECT_TRUE(::IsWindowVisible(Handle(window)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::GetForegroundWindow() == Handle(window); }, 5000));
    EXPECT_FALSE(::IsWindowEnabled(Handle(*main)));
}

TEST_F(Wine_Desktop, ClosingTheAgreementWindowGivesTheMainWindowBackItsFocus) {
    Licence_form& window = Open_Agreement();
    const HWND agreement = Handle(window);
    // As its close box does.
    ::PostMessageW(agreement, WM_CLOSE, 0, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !::IsWindowVisible(agreement); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::IsWindowEnabled(Handle(*main)); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::GetForegroundWindow() == Handle(*main); }, 10000))
        << "active: " << ::GetForegroundWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == main.get(); }, 5000));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->window(), main.get());
}

// The print dialog (the system's own) is owned by the agreement window; cancelled, it prints
// nothing and leaves the agreement window the active one.
TEST_F(Wine_Desktop, ThePrintDialogIsOwnedByTheAgreementWindowWhichIsActiveAfterwards) {
    if (qEnvironmentVariableIsEmpty("MIRAVEL_TEST_PRINTERS"))
        GTEST_SKIP() << "no printers of the test's own";
    Licence_form& window = Open_Agreement();
    const DWORD process = ::GetCurrentProcessId();
    std::atomic<HWND> dialog{nullptr};
    std::atomic<HWND> owner{nullptr};
    std::atomic<bool> done{false};
    // A dialog of the system's runs its own message loop: another thread looks for it and
    // cancels it, within a bound.
    std::thread watcher([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < give_up) {
            struct Search {
                DWORD process;
                HWND found = nullptr;
            } search{process};
            ::EnumWindows(
                [](HWND window, LPARAM data) -> BOOL {
                    auto& s = *reinterpret_cast<Search*>(data);
                    DWORD pid = 0;
                    ::GetWindowThreadProcessId(window, &pid);
                    wchar_t type[16] = {};
                    ::GetClassNameW(window, type, 16);
                    if (pid == s.process && ::IsWindowVisible(window) &&
                        std::wstring(type) == L"#32770") {
                        s.found = window;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (search.found) {
                dialog = search.found;
                owner = ::GetWindow(search.found, GW_OWNER);
                ::PostMessageW(search.found, WM_COMMAND, IDCANCEL, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    window.Command_Print_Licence->click();
    done = true;
    watcher.join();
    ASSERT_NE(dialog.load(), nullptr) << "no print dialog was seen";
    EXPECT_EQ(owner.load(), Handle(window));
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::GetForegroundWindow() == Handle(window); }, 10000))
        << "active: " << ::GetForegroundWindow();
    EXPECT_TRUE(Above(Handle(window), Handle(*main)));
}

// Records the section name of each WM_WININICHANGE that reaches it.
QStringList Changes_Seen;
LRESULT CALLBACK Listener(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_WININICHANGE && l != 0)
        Changes_Seen << QString::fromWCharArray(reinterpret_cast<const wchar_t*>(l));
    return ::DefWindowProcW(window, message, w, l);
}

// The print dialog as a user answers it: picks the printer, and may make it the default as the
// system's dialog can.
class Chosen_Printer_Seam : public Desktop_Seam {
  public:
    QString printer_name;
    QString document;
    bool dialog_makes_it_default = false;
    bool Print_Dialog(QWidget*, QPrinter& printer) override {
        printer.setPrinterName(printer_name);
        printer.setDocName(document);
        if (dialog_makes_it_default) {
            for (const Printer_Entry& entry : Installed_Printers())
                if (entry.device == printer_name)
                    Set_Default_Printer_Entry(entry.device + u',' + entry.driver + u',' + entry.port);
        }
        return true;
    }
};

bool Inked(const QImage& page, int from_y, int to_y) {
    for (int y = from_y; y < to_y; ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128) return true;
    return false;
}

// Printing through the system's printers: wine's, which are the queues of the test's own print
// server (two PDF printers, the first the default).
class Wine_Printing : public ::testing::Test {
  protected:
    void SetUp() override {
        const QStringList printers =
            qEnvironmentVariable("MIRAVEL_TEST_PRINTERS").split(u',', Qt::SkipEmptyParts);
        if (printers.size() != 2) GTEST_SKIP() << "no printers of the test's own";
        office = printers[0];
        hall = printers[1];
        pdf_folder = qEnvironmentVariable("MIRAVEL_TEST_PDF_FOLDER");
        ASSERT_FALSE(pdf_folder.isEmpty());
        ASSERT_TRUE(folder.isValid());
        Set_Program_Folder_For_Tests(folder.path());
        QFile agreement(folder.filePath(QStringLiteral("Лицензионное соглашение.txt")));
        ASSERT_TRUE(agreement.open(QIODevice::WriteOnly));
        agreement.close();
        seam.printer_name = hall;
        form = std::make_unique<Main_Form>(seam);

        WNDCLASSW type{};
        type.lpfnWndProc = Listener;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"Miravel_Test_Listener";
        ::RegisterClassW(&type);
        listener = ::CreateWindowExW(0, type.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10,
                                     nullptr, nullptr, type.hInstance, nullptr);
        ASSERT_NE(listener, nullptr);
        Changes_Seen.clear();
    }
    void TearDown() override {
        if (listener) ::DestroyWindow(listener);
        ::UnregisterClassW(L"Miravel_Test_Listener", ::GetModuleHandleW(nullptr));
        form.reset();
        Set_Program_Folder_For_Tests(QString());
        for (const QString& pdf : made) QFile::remove(pdf);
    }

    // The file the PDF printer made of the job: named after its title, in the printing user's
    // folder (a path of the host). Waits a bounded time for it to be whole.
    QString Printed_Pdf(const QString& title) {
        const QString host_folder = QStringLiteral("Z:") + pdf_folder;
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            for (const QString& name :
                 QDir(host_folder).entryList({title + QStringLiteral("*.pdf")}, QDir::Files)) {
                const QString pdf = host_folder + u'/' + name;
                const test::Host_Result info =
                    test::Host_Run(test::Host_Tool(QStringLiteral("pdfinfo")), {test::Host_Path(pdf)});
                if (info.status == 0) {
                    made << pdf;
                    return pdf;
                }
            }
            QThread::msleep(200);
        }
        return QString();
    }

    void Print_And_Check(const QString& title) {
        seam.document = title;
        Print_To_Paper(*form, QStringLiteral("     Лицензионное соглашение Miravel\r\n"
                                             "     1. Программа предоставляется как есть."));
        EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
        const QString pdf = Printed_Pdf(title);
        ASSERT_FALSE(pdf.isEmpty()) << "no PDF of " << title.toStdString() << " in "
                                    << pdf_folder.toStdString();
        // The print server draws the text anew, so the page is read as a picture: the two
        // lines of the agreement at its top, nothing further down.
        const test::Host_Result info =
            test::Host_Run(test::Host_Tool(QStringLiteral("pdfinfo")), {test::Host_Path(pdf)});
        EXPECT_TRUE(QString::fromUtf8(info.output).contains(
            QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
            << info.output.toStdString();
        const test::Host_Result picture = test::Host_Run(
            test::Host_Tool(QStringLiteral("pdftoppm")),
            {QStringLiteral("-gray"), QStringLiteral("-r"), QStringLiteral("72"),
             QStringLiteral("-singlefile"), test::Host_Path(pdf)});
        ASSERT_EQ(picture.status, 0);
        QImage page;
        ASSERT_TRUE(page.loadFromData(picture.output));
        EXPECT_TRUE(Inked(page, 0, page.height() / 8));
        EXPECT_FALSE(Inked(page, page.height() / 8, page.height()));
        // Printed on the printer chosen, not on the default one.
        const test::Host_Result jobs = test::Host_Run(
            test::Host_Tool(QStringLiteral("lpstat")),
            {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o")});
        ASSERT_EQ(jobs.status, 0);
        EXPECT_TRUE(jobs.output.contains((hall + u'-').toUtf8())) << jobs.output.toStdString();
        EXPECT_FALSE(jobs.output.contains((office + u'-').toUtf8())) << jobs.output.toStdString();
    }

    QString office, hall, pdf_folder;
    QTemporaryDir folder;
    Chosen_Printer_Seam seam;
    std::unique_ptr<Main_Form> form;
    HWND listener = nullptr;
    QStringList made;
};

TEST_F(Wine_Printing, TheSystemsPrintersAreListedWithTheDefaultEntry) {
    QStringList names;
    for (const Printer_Entry& printer : seam.Installed_Printers()) {
        names << printer.device;
        EXPECT_FALSE(printer.driver.isEmpty()) << printer.device.toStdString();
        EXPECT_FALSE(printer.port.isEmpty()) << printer.device.toStdString();
    }
    EXPECT_TRUE(names.contains(office)) << names.join(u',').toStdString();
    EXPECT_TRUE(names.contains(hall)) << names.join(u',').toStdString();
    const std::optional<Printer_Entry> saved = Get_Default_Printer(*form);
    ASSERT_TRUE(saved.has_value()) << seam.Default_Printer_Entry().toStdString();
    EXPECT_EQ(saved->device, office);
}

TEST_F(Wine_Printing, TheChosenPrinterPrintsAndTheDefaultStaysUntouched) {
    const QString before = seam.Default_Printer_Entry();
    ASSERT_TRUE(before.startsWith(office + u',')) << before.toStdString();
    Print_And_Check(QStringLiteral("miravel-wine-a-%1").arg(::GetCurrentProcessId()));
    EXPECT_EQ(seam.Default_Printer_Entry(), before);
    // Nothing was changed, so nothing was written or announced.
    EXPECT_FALSE(Changes_Seen.contains(QStringLiteral("windows"))) << Changes_Seen.join(u',').toStdString();
}

TEST_F(Wine_Printing, ADefaultChangedInTheDialogIsPutBackAndAnnounced) {
    const QString before = seam.Default_Printer_Entry();
    ASSERT_TRUE(before.startsWith(office + u',')) << before.toStdString();
    seam.dialog_makes_it_default = true;
    Print_And_Check(QStringLiteral("miravel-wine-b-%1").arg(::GetCurrentProcessId()));
    EXPECT_EQ(seam.Default_Printer_Entry(), before);
    // The dialog's change and the one putting the default back, each announced.
    QCoreApplication::processEvents();
    EXPECT_GE(Changes_Seen.count(QStringLiteral("windows")), 2) << Changes_Seen.join(u',').toStdString();
}

}  // namespace
}  // namespace miravel
namespace miravel {
namespace {

// True when the letter, drawn in the font, has its two upright strokes: ink down most of its
// leftmost and of its rightmost column ("И" drawn as "V/" has no left one).
bool Has_Both_Stems(const QFont& font, QChar letter) {
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(letter) + 8, metrics.height() + 8,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 4 + metrics.ascent(), QString(letter));
    painter.end();
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (right < 0) return false;
    const auto inked_rows = [&](int x) {
        int rows = 0;
        for (int y = top; y <= bottom; ++y) rows += qGray(image.pixel(x, y)) < 128;
        return rows;
    };
    const int height = bottom - top + 1;
    return inked_rows(left) * 10 >= height * 7 && inked_rows(right) * 10 >= height * 7;
}

// Every caption of both windows fits its control in the font the system gives it, and every
// letter of it is in that font.
TEST_F(Wine_Desktop, EveryCaptionFitsItsControlAndDrawsItsLetters) {
    Licence_form& agreement = Open_Agreement();
    QList<QWidget*> controls;
    for (QWidget* window : {static_cast<QWidget*>(main.get()), static_cast<QWidget*>(&agreement)})
        for (QWidget* control : window->findChildren<QWidget*>())
            if (control->isVisibleTo(window)) controls << control;
    int buttons = 0, boxes = 0;
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        const QFontMetrics metrics(control->font());
        const QString family = QFontInfo(control->font()).family();
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            ++buttons;
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect contents =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            // Where the caption is drawn and clipped: the window's command buttons say it, the
            // style's own buttons draw it in their contents.
            auto* command = qobject_cast<Command_Button*>(button);
            const QRect area = command ? command->Caption_Area() : contents;
            EXPECT_TRUE(button->rect().contains(area)) << Text(area);
            const QRect needed =
                metrics.boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, button->text());
            EXPECT_TRUE(area.contains(needed))
                << "caption " << Text(needed) << " in " << Text(button->rect()) << ", "
                << family.toStdString() << ' ' << metrics.height() << " px a line";
            for (const QString& word : button->text().split(u' '))
                EXPECT_LE(metrics.horizontalAdvance(word), area.width()) << word.toStdString();
            for (const QChar letter : button->text())
                EXPECT_TRUE(metrics.inFont(letter)) << family.toStdString();
        } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
            ++boxes;
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect contents =
                box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            EXPECT_LE(metrics.horizontalAdvance(box->text()), contents.width())
                << family.toStdString();
            EXPECT_LE(metrics.height(), box->height()) << family.toStdString();
            for (const QChar letter : box->text())
                EXPECT_TRUE(metrics.inFont(letter)) << family.toStdString();
        }
    }
    EXPECT_GE(buttons, 6);
    EXPECT_GE(boxes, 4);
    // The progress figure shows whole within its frame (its digits and sign have no descent).
    const QRect ink = QFontMetrics(main->Label_Percents->font())
                          .tightBoundingRect(main->Label_Percents->text());
    EXPECT_LE(ink.height(), main->Frame_Percents->height());
    EXPECT_LE(ink.width(), main->Frame_Percents->width());
    // The letter that came out as "V/".
    EXPECT_TRUE(Has_Both_Stems(main->Check_Analysis_File->font(), QChar(0x418)))
        << QFontInfo(main->Check_Analysis_File->font()).family().toStdString();
}

}  // namespace
}  // namespace miravel
