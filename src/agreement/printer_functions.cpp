#include "agreement/printer_functions.h"

#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextLayout>
#include <cmath>
#include <new>

#include "common/error_box.h"
#include "main_window/main_form.h"
#include "main_window/picture_box.h"

namespace miravel {

namespace {

// The canvas's width in pixels: the page's text column.
constexpr int Canvas_Width = 750;

// The device name of a default printer entry: before the first null character, up to the
// first comma.
QString Default_Device_Name(const QString& entry) {
    const qsizetype null_at = entry.indexOf(QChar(u'\0'));
    const QString text = null_at < 0 ? entry : entry.left(null_at);
    return text.section(u',', 0, 0);
}

// Lays the text out from the area's top-left corner in the painter's font, wrapped at word
// boundaries at its right edge and cut at its bottom.
void Lay_Out_Text(QPainter& painter, const QRect& area, const QString& text) {
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setPen(Qt::black);
    const QFont font = painter.font();
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    double y = area.top();
    // Carriage return and line feed, either alone, end a line as well as the pair does.
    const QStringList paragraphs = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& paragraph : paragraphs) {
        if (y > area.bottom()) break;
        QTextLayout layout(paragraph, font, painter.device());
        layout.setTextOption(option);
        layout.beginLayout();
        double height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(area.width());
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        for (int k = 0; k < layout.lineCount(); ++k) {
            const QTextLine line = layout.lineAt(k);
            // Lines below the canvas are not on the page at all, not even as hidden text.
            if (y + line.y() > area.bottom()) break;
            line.draw(&painter, QPointF(area.left(), y));
        }
        y += height;
    }
    painter.restore();
}

}  // namespace

std::optional<Printer_Entry> Get_Default_Printer(Main_Form& form) {
    const Trap trap("Get_Default_Printer");
    try {
        const QString device = Default_Device_Name(form.seam().Default_Printer_Entry());
        for (const Printer_Entry& printer : form.seam().Installed_Printers()) {
            if (printer.device == device) return printer;
        }
        return std::nullopt;
    } catch (const Miravel_Error& error) {
        trap.Report(form.seam(), &form, error);
        return std::nullopt;
    }
}

void Set_Default_Printer(Main_Form& form, const QString& device, const QString& driver,
                         const QString& port) {
    const Trap trap("Set_Default_Printer");
    try {
        form.seam().Set_Default_Printer_Entry(device + u',' + driver + u',' + port);
    } catch (const Miravel_Error& error) {
        trap.Report(form.seam(), &form, error);
    }
}

namespace {

// Puts the saved default printer back when the system's default is no longer it, so that a
// print that changed nothing writes nothing to the printer settings.
void Restore_Default_Printer(Main_Form& form, const std::optional<Printer_Entry>& saved) {
    if (!saved) return;
    if (Default_Device_Name(form.seam().Default_Printer_Entry()) == saved->device) return;
    Set_Default_Printer(form, saved->device, saved->driver, saved->port);
}

}  // namespace

void Print_To_Paper(Main_Form& form, const QString& text, QWidget* owner) {
    const Trap trap("Print_To_Paper");
    std::optional<Printer_Entry> saved;
    if (!owner) owner = &form;
    try {
        saved = Get_Default_Printer(form);
        // The printer's pixels are as many per inch as the screen's, so the canvas prints at
        // the size it has on the screen.
        QPrinter printer(QPrinter::ScreenResolution);
        // The job's title: a PDF printer names its file after it.
        printer.setDocName(QStringLiteral("Лицензионное соглашение"));
        if (!form.seam().Print_Dialog(owner, printer)) throw Miravel_Error(Err_Dialog_Cancel);
        Picture_Box& canvas = *form.Picture_Print;
        if (!text.isEmpty()) {
            const int page_height = printer.height();
            if (page_height <= 0) throw Miravel_Error(Err_Invalid_Property_Value);
            canvas.resize(Canvas_Width, page_height);
            // A fresh canvas for each print: the last print's text must not show through.
            canvas.Make_Canvas();
            QImage& image = canvas.Image();
            if (image.isNull()) throw Miravel_Error(Err_Out_Of_Memory);
            // The canvas measures its font as the printer does, so both lay the text out alike.
            const int dots_per_metre = static_cast<int>(std::lround(printer.resolution() / 0.0254));
            image.setDotsPerMeterX(dots_per_metre);
            image.setDotsPerMeterY(dots_per_metre);
            QPainter on_canvas(&image);
            on_canvas.setFont(canvas.font());
            Lay_Out_Text(on_canvas, canvas.rect(), text);
            on_canvas.end();
            canvas.update();
        }
        QPainter on_page;
        if (!on_page.begin(&printer)) throw Miravel_Error(Err_Device_IO);
        if (!text.isEmpty()) {
            // The page gets the canvas's drawing redone in the printer's own commands, so the
            // text stays sharp and remains text.
            on_page.setFont(canvas.font());
            Lay_Out_Text(on_page, canvas.rect(), text);
        }
        if (!on_page.end()) throw Miravel_Error(Err_Device_IO);
        Restore_Default_Printer(form, saved);
    } catch (const Miravel_Error& error) {
        if (error.number() == Err_Dialog_Cancel) return;
        // A failed print must not leave the user with another default printer.
        Restore_Default_Printer(form, saved);
        trap.Report(form.seam(), owner, error);
    } catch (const std::bad_alloc&) {
        Restore_Default_Printer(form, saved);
        trap.Report(form.seam(), owner, Miravel_Error(Err_Out_Of_Memory));
    }
}

}  // namespace miravel
