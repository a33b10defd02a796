#include "platform/qt_seam.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <cmath>

#include "common/error_box.h"
#include "platform/shell.h"
#include "platform/taskbar.h"

namespace miravel {

void Qt_Seam::Message_Box(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf16(App_Title), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void Qt_Seam::Shell_Open(const QUrl& target) { platform::Open_In_Desktop(target); }

void Qt_Seam::Pause(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

Screen_Metrics Qt_Seam::Screen() {
    Screen_Metrics metrics;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        metrics.geometry = screen->geometry();
        metrics.available = screen->availableGeometry();
        const double dpi_x = screen->logicalDotsPerInchX();
        const double dpi_y = screen->logicalDotsPerInchY();
        if (dpi_x > 0) metrics.twips_per_pixel_x = 1440.0 / dpi_x;
        if (dpi_y > 0) metrics.twips_per_pixel_y = 1440.0 / dpi_y;
    }
    return metrics;
}

std::optional<Taskbar_Rect> Qt_Seam::Taskbar() {
    const std::optional<Taskbar_Rect> taskbar = platform::Taskbar_Window();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!taskbar || !screen) return taskbar;
    // The system counts the taskbar window in its own pixels, Qt in pixels of this size.
    const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    const auto scaled = [ratio](std::int32_t value) {
        return std::int32_t(std::lround(value / ratio));
    };
    return Taskbar_Rect{scaled(taskbar->Left), scaled(taskbar->Top), scaled(taskbar->Right),
                        scaled(taskbar->Bottom)};
}

}  // namespace miravel
