// miravel: the window.

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <string>

#include "common/version.h"
#include "main_window/main_form.h"
#include "main_window/screen_pixels.h"
#include "main_window/window_icon.h"
#include "platform/error_stream.h"
#include "platform/message_box.h"
#include "platform/qt_seam.h"

namespace {

void Report_Box(const QString& text) {
    miravel::platform::Write_Error_Line(
        (QStringLiteral("miravel: message box: ") + text + u'\n').toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    miravel::platform::Keep_Qt_Messages_For_Developers();
    miravel::Use_Screen_Pixels();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Miravel"));
    QApplication::setApplicationVersion(QStringLiteral(MIRAVEL_VERSION_TEXT));
    QGuiApplication::setDesktopFileName(QStringLiteral(MIRAVEL_APP_ID));
    QApplication::setWindowIcon(miravel::Window_Icon());

    // The standard dialogs and buttons speak Russian like the rest of the program.
    QTranslator qt_russian;
    if (qt_russian.load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_russian);

    // For the install tests only: MIRAVEL_QUIT_AFTER_MS closes the window by itself; every
    // message box still open then is printed to stderr, answered, and makes the exit status 3.
    miravel::Main_Form* form_shown = nullptr;
    int boxes_seen = 0;
    QTimer quit_timer;
    if (const int delay = qEnvironmentVariableIntValue("MIRAVEL_QUIT_AFTER_MS"); delay > 0) {
        QObject::connect(&quit_timer, &QTimer::timeout, &app, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Report_Box(box->text());
                ++boxes_seen;
                box->done(0);
                return;
            }
            // The system's own box (on Windows) is no Qt widget: it is found among the
            // program's windows and answered there.
            if (const std::optional<QString> text = miravel::platform::Answer_System_Message_Box()) {
                Report_Box(*text);
                ++boxes_seen;
                return;
            }
            if (!form_shown) return;
            form_shown->close();
            QApplication::quit();
        });
        // Armed before the window exists, so a box shown while it starts is caught too.
        quit_timer.start(delay);
    }

    miravel::Qt_Seam seam;
    miravel::Main_Form form(seam);
    form_shown = &form;
    form.show();
    // A file named on the command line (a file manager's "Open with" passes one) is opened as
    // soon as the window is up, as the open command opens the file chosen in its dialog.
    const QString given = miravel::Main_Form::File_From_Arguments(QApplication::arguments());
    if (!given.isEmpty())
        QTimer::singleShot(0, &form, [&form, given] { form.Open_Given_File(given); });
    const int status = QApplication::exec();
    return boxes_seen > 0 ? 3 : status;
}
