// miravel: the window.

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "main_window/main_form.h"
#include "main_window/window_icon.h"
#include "platform/qt_seam.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Miravel"));
    QApplication::setApplicationVersion(QStringLiteral("1.02"));
    QApplication::setWindowIcon(miravel::Window_Icon());

    // The standard dialogs and buttons speak Russian like the rest of the program.
    QTranslator qt_russian;
    if (qt_russian.load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_russian);

    miravel::Qt_Seam seam;
    miravel::Main_Form form(seam);
    form.show();
    return QApplication::exec();
}
