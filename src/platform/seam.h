#pragma once
// The one seam between the program and everything that blocks on a person or touches the
// desktop: message boxes, the open and print dialogs, opening a document or an address in the
// desktop's application, the pause, the screen and the printers. The window gets a Qt_Seam;
// tests give it a scripted one.

#include <QRect>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "platform/taskbar.h"

class QWidget;
class QPrinter;

namespace miravel {

/// What the program needs to know of the screen.
struct Screen_Metrics {
    QRect geometry;            // the whole screen, in pixels
    QRect available;           // the work area (the screen less the taskbar), in pixels
    double twips_per_pixel_x = 15.0;
    double twips_per_pixel_y = 15.0;
};

/// One installed printer as the printer list names it.
struct Printer_Entry {
    QString device;
    QString driver;
    QString port;
    bool operator==(const Printer_Entry&) const = default;
};

class Seam {
public:
    virtual ~Seam() = default;

    /// A modal box with the text and an OK button only, captioned with the program's title.
    virtual void Message_Box(QWidget* parent, const QString& text) = 0;

    /// The modal open dialog; the chosen file's full path, or nothing when cancelled.
    /// The filter is "Description|*.a; *.b".
    virtual std::optional<QString> Open_File_Dialog(QWidget* parent, const QString& title,
                                                    const QString& filter,
                                                    const QString& start_folder) = 0;

    /// The modal print dialog over the printer; false when cancelled. On acceptance the
    /// printer is set up for the chosen destination.
    virtual bool Print_Dialog(QWidget* parent, QPrinter& printer) = 0;

    /// What the desktop's opener reports when it could not open the target: an error number
    /// and a description that names the target.
    using Open_Failed = std::function<void(int number, const QString& description)>;

    /// Asks the desktop to open a local document or a web address in its associated
    /// application. Never passes through a shell. When the opener reports that it could not
    /// open the target, `on_failure` runs, possibly after this has returned.
    virtual void Shell_Open(const QUrl& target, Open_Failed on_failure = {}) = 0;

    /// Blocks the whole program for the given time; no events are processed.
    virtual void Pause(int milliseconds) = 0;

    virtual Screen_Metrics Screen() = 0;
    /// The taskbar window's rectangle in the screen's pixels, where the system has such a
    /// window to ask (Windows); nothing elsewhere, and there the work area tells.
    virtual std::optional<Taskbar_Rect> Taskbar() { return std::nullopt; }

    /// The installed printers, in the system's order.
    virtual std::vector<Printer_Entry> Installed_Printers() = 0;
    /// The default printer entry "device,driver,port"; ",,," when there is none.
    virtual QString Default_Printer_Entry() = 0;
    /// Makes the named printer the system's default (the entry "device,driver,port").
    virtual void Set_Default_Printer_Entry(const QString& entry) = 0;
};

}  // namespace miravel
