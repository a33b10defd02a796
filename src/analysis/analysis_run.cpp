// The analysis run in the window: two passes over the shown picture with progress, optional
// drawing, cancellation, and delivery of the result to a message box or the results log.

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "analysis/statistics.h"
#include "common/error_box.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "main_window/paint_now.h"
#include "main_window/picture_box.h"
#include "opening/picture_image.h"
#include "platform/event_yield.h"
#include "platform/seam.h"

namespace miravel {

namespace {

// The pixels of a W x H area: the shown picture itself when it fills the area exactly (shared,
// not copied); otherwise a copy of what it covers, the rest black as in a fresh buffer.
QImage Area_Pixels(const QImage& shown, int width, int height,
                   std::source_location where = std::source_location::current()) {
    QImage picture = shown;
    if (!picture.isNull() && picture.format() != QImage::Format_RGB32 &&
        picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    if (picture.size() == QSize(width, height)) return picture;
    QImage area = loading::New_Image(width, height, where);
    area.fill(0u);
    const int rows = std::min(height, picture.height());
    const std::size_t row_bytes = std::size_t(std::min(width, picture.width())) * 4;
    for (int y = 0; y < rows; ++y)
        std::memcpy(area.scanLine(y), picture.constScanLine(y), row_bytes);
    return area;
}

// Columns drawn at once: one cache line of 32-bit pixels.
constexpr int Drawn_Strip = 16;

// Copies columns [from, to) of every row from the picture to the canvas, opaque.
void Draw_Columns(const QImage& from_picture, QImage& canvas, int from, int to) {
    const int count = to - from;
    const qsizetype source_line = from_picture.bytesPerLine(), target_line = canvas.bytesPerLine();
    const uchar* source = from_picture.constBits() + std::size_t(from) * 4;
    // One detach check for the whole strip, not one a row.
    uchar* target = canvas.bits() + std::size_t(from) * 4;
    // Rows lie a page or more apart, beyond the processor's own prefetching: ask for the
    // lines some rows ahead, the canvas's too (each is read before it is written).
    constexpr int Ahead = 16;
    for (int y = canvas.height(); y > 0; --y, source += source_line, target += target_line) {
        if (y > Ahead) {
            __builtin_prefetch(source + Ahead * source_line);
            __builtin_prefetch(source + Ahead * source_line + 4 * (count - 1));
            __builtin_prefetch(target + Ahead * target_line, 1);
            __builtin_prefetch(target + Ahead * target_line + 4 * (count - 1), 1);
        }
        for (int x = 0; x < count; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, source + 4 * x, 4);
            pixel |= 0xFF000000u;
            std::memcpy(target + 4 * x, &pixel, 4);
        }
    }
}

// The part of a widget that shows: not covered by its window's edges, and on its screen.
QRect On_Screen(const QWidget& widget) {
    QRect shown = widget.visibleRegion().boundingRect();
    if (const QScreen* screen = widget.screen())
        shown &= QRect(widget.mapFromGlobal(screen->geometry().topLeft()), screen->geometry().size());
    return shown;
}

std::unique_ptr<analysis::Analysis> New_Analysis(
    const analysis::Pixel_View& view,
    std::source_location where = std::source_location::current()) {
    try {
        return std::make_unique<analysis::Analysis>(view);
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
}

// While it lives, a control's changes are shown by painting it at once (Paint_Now) instead of
// through its own repaint; the window system's repaints (uncovering, say) still paint it.
class Painted_At_Once {
  public:
    explicit Painted_At_Once(QWidget& widget) : widget_(widget), was_(widget.updatesEnabled()) {
        widget_.setUpdatesEnabled(false);
    }
    ~Painted_At_Once() { widget_.setUpdatesEnabled(was_); }
    Painted_At_Once(const Painted_At_Once&) = delete;
    Painted_At_Once& operator=(const Painted_At_Once&) = delete;

    void Show() { Paint_Now(widget_); }

  private:
    QWidget& widget_;
    const bool was_;
};

// Rounds half to even (the default rounding mode), as the progress rule asks.
int Progress_Value(double value) { return static_cast<int>(std::nearbyint(value)); }

// Run_Mode compared as a number, as text converted to a number would be; a text that is no
// number is a type mismatch.
bool Is_Single_Mode(const QString& run_mode,
                    std::source_location where = std::source_location::current()) {
    bool ok = false;
    const double value = run_mode.trimmed().toDouble(&ok);
    if (!ok) throw Miravel_Error(Err_Type_Mismatch, where);
    return value == 1.0;
}

}  // namespace

void Main_Form::Command_Analysis_File_Click() {
    const Trap trap("Command_Analysis_File_Click");
    try {
        double D = 0;
        Stop_Requested = false;
        analysis::Reset(Stats, D);
        const bool visualisation = Check_Value(Check_NoVisualization) == 0;
        const int W = Picture_Load->width();
        const int H = Picture_Load->height();
        Lock_Elements(true);
        if (W <= 0 || H <= 0) throw Miravel_Error(Err_Invalid_Picture);
        // Read in place: the analysis never writes to the picture, and drawing goes to a canvas.
        const QImage source = Area_Pixels(Picture_Load->Image(), W, H);
        const analysis::Pixel_View view{source.constBits(), W, H, source.bytesPerLine()};
        const std::unique_ptr<analysis::Analysis> run = New_Analysis(view);
        std::optional<loading::Memory_Claim> canvas_claim;
        if (visualisation) {
            canvas_claim.emplace(W, H, 0, std::source_location::current());
            QImage canvas = loading::New_Image(W, H, std::source_location::current());
            canvas.fill(Picture_Load->Background());
            Picture_Load->Clear_Picture();
            Picture_Load->Refresh(Picture_Load->rect());
            Picture_Load->Load_Picture(std::move(canvas));
        }
        int drawn_to = 0;  // columns 1 .. drawn_to are on the canvas
        const uchar* drawn_on = nullptr;
        QRect visible;
        int last_shown = 0;
        Painted_At_Once progress(*Label_Percents);
        Label_Percents->setText(QStringLiteral("0%"));
        progress.Show();
        auto show_progress = [&](int value) {
            if (value <= last_shown) return;
            Label_Percents->setText(QString::number(value) + u'%');
            progress.Show();
            last_shown = value;
        };
        auto cancelled = [&] {
            if (!Stop_Requested) return false;
            Stats = run->Stats();
            Picture_Load->Load_Picture(
                Load_Picture(CommonDialog_File.FileName, Picture_Load->Background()));
            Lock_Elements(false);
            return true;
        };

        Event_Yield yield;
        for (int i = 1; i <= W; ++i) {
            yield();
            if (cancelled()) return;
            run->Pass1_Column(i - 1);
            if (visualisation) {
                QImage& shown = Picture_Load->Image();
                // Anything else that replaced the canvas meanwhile is left alone.
                if (shown.size() == QSize(W, H)) {
                    // The picture is drawn a strip of columns at a time, a whole cache line
                    // of each row at once; each column still gets its own repaint.
                    if (i > drawn_to || shown.constBits() != drawn_on) {
                        drawn_to = std::min(W, i - 1 + Drawn_Strip);
                        Draw_Columns(source, shown, i - 1, drawn_to);
                        drawn_on = shown.constBits();
                        visible = On_Screen(*Picture_Load);
                    }
                    // Only what shows on the screen is repainted (as seen at the strip's start).
                    const QRect on_screen = QRect(i - 1, 0, 1, H) & visible;
                    if (!on_screen.isEmpty()) Picture_Load->Refresh(on_screen);
                }
            }
            show_progress(Progress_Value(double(i) / double(W) * 50));
        }
        run->Between_Passes();
        for (int j = 1; j <= H; ++j) {
            yield();
            if (cancelled()) return;
            run->Pass2_Row(j - 1);
            show_progress(Progress_Value(double(j) / double(H) * 50 + 50));
        }
        const analysis::Measures measures = run->Finish();
        Stats = run->Stats();
        const QString text = QString::fromStdString(
            analysis::Result_Text(measures, QLocale::system().decimalPoint().toStdString()));
        canvas_claim.reset();
        if (isVisible() && !Stop_Requested) {
            if (Is_Single_Mode(CommonDialog_File.Tag)) {
                seam_.Message_Box(this, text);
            } else {
                Write_File(text);
            }
        }
        Lock_Elements(false);
    } catch (const Miravel_Error& error) {
        Lock_Elements(false);
        trap.Report(seam_, this, error);
    } catch (const std::bad_alloc&) {
        // Charged to the trap line: nothing says which statement ran out.
        Lock_Elements(false);
        trap.Report(seam_, this, Miravel_Error(Err_Out_Of_Memory, std::source_location()));
    }
}

void Main_Form::Command_Cancel_Click() {
    const Trap trap("Command_Cancel_Click");
    try {
        Stop_Requested = true;
        CommonDialog_File.Tag = QStringLiteral("1");
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

}  // namespace miravel
