/*
 * Answers the program's requests for message boxes, file choice, opening targets, pauses and
 * screen measures through Qt and the platform functions. A message box is offered to the system
 * first and built in Qt only if that declines. Opening a target reports failure through a
 * callback, after its status is turned into an error number and a Russian text. Screen sizes come
 * from the primary screen, and the taskbar's rectangle is scaled to Qt's pixels to match them.
 */
#include "platform/qt_seam.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <cmath>

#include "common/error_box.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "platform/taskbar.h"

namespace miravel {

Qt::WindowFlags Message_Box_Flags() {
    // A fixed thin border, the title and only the close box: neither minimise nor maximise.
    return Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
           Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

void Qt_Seam::Message_Box(QWidget* parent, const QString& text) {
    const QString title = QString::fromUtf16(App_Title);
    if (platform::System_Message_Box(parent, title, text)) return;
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent, Message_Box_Flags());
    // The system's word for the button, in Cyrillic: Qt's Russian translation has none for it.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    // Runs its own event loop and returns only when the box is closed.
    box.exec();
}

// Turns "Text|*.txt;*.doc" into Qt's form, "Text (*.[tT][xX][tT] *.[dD][oO][cC])". Each letter
// becomes a pair, so that names match in either case on systems that tell cases apart. A filter
// without a bar is passed on unchanged.
QString Qt_Name_Filter(const QString& filter) {
    const qsizetype bar = filter.indexOf(u'|');
    if (bar < 0) return filter;
    QStringList patterns;
    for (QString pattern : filter.mid(bar + 1).split(u';', Qt::SkipEmptyParts)) {
        pattern = pattern.trimmed();
        QString any_case;
        for (QChar c : pattern) {
            if (c.isLetter())
                any_case += u'[' + QString(c.toLower()) + QString(c.toUpper()) + u']';
            else
                any_case += c;
        }
        patterns << any_case;
    }
    return filter.left(bar) + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

std::optional<QString> Qt_Seam::Open_File_Dialog(QWidget* parent, const QString& title,
                                                 const QString& filter,
                                                 const QString& start_folder) {
    QFileDialog dialog(parent, title, start_folder, Qt_Name_Filter(filter));
    // The widget-based dialog speaks Russian through Qt's own translations.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The filter shows its description only, not the any-case patterns behind it.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Cancelling gives nullopt, so the caller can tell it from a chosen name.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::pair<int, QString> Opener_Failure(const QUrl& target, int status) {
    if (status == 0) return {0, QString()};
    const QString shown = target.isLocalFile() ? QDir::toNativeSeparators(target.toLocalFile())
                                               : target.toString();
    // Status 2 means a missing file only for a local target; for a web address it falls through to
    // the "no application" error, like the other non-zero statuses.
    if (status == 2 && target.isLocalFile())
        return {Err_File_Not_Found, QStringLiteral("Файл не найден: «%1»").arg(shown)};
    return {Err_No_Application,
            QStringLiteral("Нет приложения, которое может открыть «%1»").arg(shown)};
}

void Qt_Seam::Shell_Open(const QUrl& target, Open_Failed on_failure) {
    // Target and callback are captured by value, so the handler does not depend on this call's
    // arguments still existing. An empty callback means the failure is dropped.
    platform::Open_In_Desktop(target, [target, on_failure](int status) {
        const auto [number, description] = Opener_Failure(target, status);
        if (number != 0 && on_failure) on_failure(number, description);
    });
}

// Blocks the calling thread: on the interface thread, no events are handled and nothing is redrawn
// meanwhile.
void Qt_Seam::Pause(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

Screen_Metrics Qt_Seam::Screen() {
    Screen_Metrics metrics;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        metrics.geometry = screen->geometry();
        metrics.available = screen->availableGeometry();
        const double dpi_x = screen->logicalDotsPerInchX();
        const double dpi_y = screen->logicalDotsPerInchY();
        // An inch has 1440 twips, so 96 dots per inch give 15 twips per pixel. Without a screen,
        // or with a density of 0, the default in Screen_Metrics stays.
        if (dpi_x > 0) metrics.twips_per_pixel_x = 1440.0 / dpi_x;
        if (dpi_y > 0) metrics.twips_per_pixel_y = 1440.0 / dpi_y;
    }
    return metrics;
}

std::optional<Taskbar_Rect> Qt_Seam::Taskbar() {
    const std::optional<Taskbar_Rect> taskbar = platform::Taskbar_Window();
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no taskbar the result is empty; with no screen there is no ratio to apply, and the
    // system's numbers are returned as they are.
    if (!taskbar || !screen) return taskbar;
    // The system counts the taskbar window in its own pixels, Qt in pixels of this size.
    const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    // Rounds to the nearest pixel: at a ratio of 1.5, 1080 becomes 720 and 1081 becomes 721.
    const auto scaled = [ratio](std::int32_t value) {
        return std::int32_t(std::lround(value / ratio));
    };
    return Taskbar_Rect{scaled(taskbar->Left), scaled(taskbar->Top), scaled(taskbar->Right),
                        scaled(taskbar->Bottom)};
}

}  // namespace miravel
