// The main window and the agreement window under a real X11 window manager (openbox on Xvfb,
// started by with_window_manager.sh): what a user can do with the window manager's own means,
// clicks and minimising, must never lose the agreement window behind the disabled main window.
// Without a display the tests skip.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "agreement/licence_form.h"
#include "main_window/main_form.h"
#include "platform/qt_seam.h"
#include "support/form_fixture.h"
#include "support/modal.h"

namespace miravel {
namespace {

// Runs an X11 tool on the test's display; its output, or a null text when it failed.
QString X11_Tool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) return QString();
    return QString::fromLatin1(process.readAllStandardOutput());
}

QString Id(const QWidget& window) { return QString::number(window.winId()); }

// The client windows from the bottom of the stack to its top.
QList<quint64> Stacking() {
    QList<quint64> windows;
    const QString list =
        X11_Tool(QStringLiteral("xprop"),
                 {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    for (const QRegularExpressionMatch& id :
         QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).globalMatch(list))
        windows << id.captured().toULongLong(nullptr, 16);
    return windows;
}

quint64 Active_Window() {
    const QString active = X11_Tool(
        QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    const QRegularExpressionMatch id =
        QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).match(active);
    return id.hasMatch() ? id.captured().toULongLong(nullptr, 16) : 0;
}

bool Viewable(const QWidget& window) {
    return X11_Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Id(window)})
        .contains(QStringLiteral("IsViewable"));
}

// The window's frame on the screen in the screen's pixels: its client area, measured by the X
// server, widened by the frame the window manager put around it.
QRect Native_Frame(const QWidget& window) {
    const QString info = X11_Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Id(window)});
    auto number = [&](const char* label) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
                .match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -99999;
    };
    const QString extents =
        X11_Tool(QStringLiteral("xprop"),
                 {QStringLiteral("-id"), Id(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch e =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    if (!e.hasMatch()) return {};
    const int left = e.captured(1).toInt(), right = e.captured(2).toInt();
    const int top = e.captured(3).toInt(), bottom = e.captured(4).toInt();
    return QRect(number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
                 number("Width") + left + right, number("Height") + top + bottom);
}

// The real screen, and a print dialog that is a real modal dialog owned by the window given.
class Desktop_Seam : public test::Scripted_Seam {
  public:
    Screen_Metrics Screen() override { return Qt_Seam().Screen(); }
    bool Print_Dialog(QWidget* parent, QPrinter&) override {
        QDialog dialog(parent);
        dialog.setWindowTitle(QStringLiteral("Печать"));
        return dialog.exec() == QDialog::Accepted;
    }
};

class Window_Manager_Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != u"xcb" ||
            X11_Tool(QStringLiteral("xprop"),
                     {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .isNull())
            GTEST_SKIP()
                << "no X11 display with a window manager (run through with_window_manager.sh)";
        ASSERT_TRUE(folder.isValid());
        Set_Program_Folder_For_Tests(folder.path());
        QFile agreement(folder.filePath(QStringLiteral("Лицензионное соглашение.txt")));
        ASSERT_TRUE(agreement.open(QIODevice::WriteOnly));
        agreement.write("Agreement\n");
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return Active_Window() == window->winId(); }, 10000));
        return *window;
    }
    // True when the agreement window lies above the main window in the window manager's stack.
    bool Agreement_Above(const Licence_form& window) {
        const QList<quint64> stack = Stacking();
        return stack.indexOf(window.winId()) > stack.indexOf(main->winId()) &&
               stack.indexOf(main->winId()) >= 0;
    }

    QTemporaryDir folder;
    Desktop_Seam seam;
    std::unique_ptr<Main_Form> main;
};

TEST_F(Window_Manager_Test, TheMainWindowFillsTheWorkAreaToThePixel) {
    // The window manager's work area in the screen's pixels: the screen less its panels.
    const QRegularExpressionMatch area =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
            .match(X11_Tool(QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}));
    ASSERT_TRUE(area.hasMatch());
    const QRect work_area(area.captured(1).toInt(), area.captured(2).toInt(),
                          area.captured(3).toInt(), area.captured(4).toInt());
    const auto frame_text = [&] {
        const QRect frame = Native_Frame(*main);
        return testing::Message() << "frame " << frame.x() << ',' << frame.y() << ' '
                                  << frame.width() << 'x' << frame.height() << " at "
                                  << QGuiApplication::primaryScreen()->logicalDotsPerInchX()
                                  << " dpi, scale " << main->devicePixelRatioF();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return Native_Frame(*main) == work_area; }, 10000))
        << frame_text();
    // And it stays there: Qt's view of the window, in its scaled pixels, is not put back over
    // the exact frame; that view is the window to within a scaled pixel.
    QTest::qWait(500);
    EXPECT_EQ(Native_Frame(*main), work_area) << frame_text();
    const QString info = X11_Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Id(*main)});
    const QRegularExpressionMatch width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info);
    const QRegularExpressionMatch height = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(info);
    ASSERT_TRUE(width.hasMatch() && height.hasMatch());
    const double ratio = main->devicePixelRatioF();
    EXPECT_LE(std::abs(main->width() * ratio - width.captured(1).toInt()), ratio) << main->width();
    EXPECT_LE(std::abs(main->height() * ratio - height.captured(1).toInt()), ratio) << main->height();
}

TEST_F(Window_Manager_Test, TheAgreementWindowIsOwnedByTheMainWindow) {
    Licence_form& window = Open_Agreement();
    const QString owner = X11_Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), Id(window),
                                                             QStringLiteral("WM_TRANSIENT_FOR")});
    EXPECT_TRUE(owner.contains(QStringLiteral("0x%1").arg(main->winId(), 0, 16)))
        << owner.toStdString();
    EXPECT_TRUE(Agreement_Above(window));
}

TEST_F(Window_Manager_Test, AClickOnTheMainWindowLeavesTheAgreementWindowAboveIt) {
    Licence_form& window = Open_Agreement();
    // A point of the main window well away from the agreement window.
    const QPoint on_main = main->mapToGlobal(QPoint(40, main->height() - 40));
    ASSERT_FALSE(window.frameGeometry().contains(on_main));
    X11_Tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(on_main.x()),
              QString::number(on_main.y()), QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(500);
    EXPECT_TRUE(Agreement_Above(window));
    EXPECT_TRUE(Viewable(window));
}

TEST_F(Window_Manager_Test, TheAgreementWindowIsNeverMinimisedApartFromTheMainWindow) {
    Licence_form& window = Open_Agreement();
    X11_Tool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), Id(window)});
    QTest::qWait(500);
    // Either the request is refused, or both windows go together (a busy window manager may
    // take a moment over the second).
    EXPECT_TRUE(QTest::qWaitFor([&] { return Viewable(window) == Viewable(*main); }, 10000))
        << "agreement viewable: " << Viewable(window)
        << ", main window viewable: " << Viewable(*main);
    if (!Viewable(*main)) {
        X11_Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), Id(*main)});
        EXPECT_TRUE(QTest::qWaitFor([&] { return Viewable(window) && Viewable(*main); }, 10000));
    }
    EXPECT_TRUE(Agreement_Above(window));
}

TEST_F(Window_Manager_Test, ThePrintDialogIsOwnedByTheAgreementWindowWhichIsActiveAfterwards) {
    Licence_form& window = Open_Agreement();
    QString dialog_owner;
    bool agreement_viewable_meanwhile = false;
    test::Answer_Modal<QDialog>([&](QDialog* dialog) {
        if (!dialog->isVisible() || !QTest::qWaitForWindowExposed(dialog, 2000)) return;
        dialog_owner = X11_Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), Id(*dialog),
                                                          QStringLiteral("WM_TRANSIENT_FOR")});
        agreement_viewable_meanwhile = Viewable(window);
        dialog->reject();
    });
    window.Command_Print_Licence->click();
    EXPECT_TRUE(dialog_owner.contains(QStringLiteral("0x%1").arg(window.winId(), 0, 16)))
        << dialog_owner.toStdString();
    EXPECT_TRUE(agreement_viewable_meanwhile);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Active_Window() == window.winId(); }, 10000))
        << "active: 0x" << std::hex << Active_Window();
    EXPECT_TRUE(Agreement_Above(window));
}

// What a window asks of the window manager (its Motif hints and its size hints) and what the
// window manager then allows (_NET_WM_ALLOWED_ACTIONS).
struct Window_Asks {
    bool hints_functions = false;  // the Motif hints list the functions allowed
    unsigned functions = 0, decorations = 0;
    bool fixed_size = false;
    QString allowed;
};

Window_Asks Asks_Of(const QWidget& window) {
    Window_Asks asks;
    const QRegularExpressionMatch motif =
        QRegularExpression(QStringLiteral("= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)"))
            .match(X11_Tool(QStringLiteral("xprop"),
                            {QStringLiteral("-id"), Id(window), QStringLiteral("_MOTIF_WM_HINTS")}));
    if (motif.hasMatch()) {
        asks.hints_functions = motif.captured(1).toUInt(nullptr, 16) & 1;
        asks.functions = motif.captured(2).toUInt(nullptr, 16);
        asks.decorations = motif.captured(3).toUInt(nullptr, 16);
    }
    const QString sizes = X11_Tool(QStringLiteral("xprop"),
                                   {QStringLiteral("-id"), Id(window), QStringLiteral("WM_NORMAL_HINTS")});
    const QRegularExpressionMatch smallest =
        QRegularExpression(QStringLiteral("minimum size: (\\d+ by \\d+)")).match(sizes);
    const QRegularExpressionMatch largest =
        QRegularExpression(QStringLiteral("maximum size: (\\d+ by \\d+)")).match(sizes);
    asks.fixed_size = smallest.hasMatch() && largest.hasMatch() &&
                      smallest.captured(1) == largest.captured(1);
    asks.allowed = X11_Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), Id(window),
                                                      QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    return asks;
}

// The agreement window and the message box have a fixed single border and only the close box:
// they ask the window manager for neither minimising nor maximising nor sizing, and it offers
// neither maximising nor sizing. (openbox offers minimising all the same: it leaves out the
// Motif hints' minimise by its own rule; what it minimises then is the main window together
// with its owned windows, as the case above shows.)
TEST_F(Window_Manager_Test, TheAgreementWindowAndTheMessageBoxAskOnlyForTheCloseBox) {
    constexpr unsigned Minimise_Function = 0x08, Maximise_Function = 0x10, Close_Function = 0x20;
    constexpr unsigned Minimise_Button = 0x20, Maximise_Button = 0x40;
    auto check = [&](const char* name, const QWidget& window) {
        SCOPED_TRACE(name);
        const Window_Asks asks = Asks_Of(window);
        EXPECT_TRUE(asks.hints_functions);
        EXPECT_FALSE(asks.functions & (Minimise_Function | Maximise_Function)) << asks.functions;
        EXPECT_TRUE(asks.functions & Close_Function) << asks.functions;
        EXPECT_FALSE(asks.decorations & (Minimise_Button | Maximise_Button)) << asks.decorations;
        EXPECT_TRUE(asks.fixed_size);
        EXPECT_TRUE(asks.allowed.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")))
            << asks.allowed.toStdString();
        for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                    "_NET_WM_ACTION_RESIZE"})
            EXPECT_FALSE(asks.allowed.contains(QString::fromLatin1(refused)))
                << asks.allowed.toStdString();
    };
    Licence_form& window = Open_Agreement();
    check("agreement window", window);
    window.close();

    bool box_seen = false;
    test::Answer_Modal<QMessageBox>([&](QMessageBox* box) {
        if (!box->isVisible() || !QTest::qWaitForWindowExposed(box, 2000)) return;
        // Once the window manager has taken the box in.
        if (!QTest::qWaitFor([&] { return !Asks_Of(*box).allowed.isEmpty(); }, 5000)) return;
        box_seen = true;
        check("message box", *box);
        box->accept();
    });
    Qt_Seam().Message_Box(main.get(), QStringLiteral("Проверка"));
    EXPECT_TRUE(box_seen);
}

}  // namespace
}  // namespace miravel
