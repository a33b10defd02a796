// The window's speed, side by side with the command line: a folder run in the window (the
// two-second pause left out) against `miravel-measure --jobs 1` on the same folder, and one
// analysis run in the window against the same analysis outside it. Prints medians and ratios.
//
//   miravel_window_bench --measure PATH [--runs N] [--analysis-only] FOLDER
//
// --analysis-only leaves the folder run out (for profiling the analysis run alone).
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "analysis/statistics.h"
#include "common/program_folder.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "main_window/picture_box.h"
#include "opening/get_extension.h"
#include "platform/event_yield.h"
#include "platform/seam.h"

namespace {

// A seam that answers at once: no boxes to wait on, no pause, no viewer.
class Bench_Seam : public miravel::Seam {
  public:
    QStringList boxes;
    int opened = 0;

    void Message_Box(QWidget*, const QString& text) override { boxes << text; }
    std::optional<QString> Open_File_Dialog(QWidget*, const QString&, const QString&,
                                            const QString&) override {
        return std::nullopt;
    }
    bool Print_Dialog(QWidget*, QPrinter&) override { return false; }
    void Shell_Open(const QUrl& target, Open_Failed = {}) override {
        ++opened;
        // The viewer's copy of the log is the bench's to clean up.
        if (target.isLocalFile() && target.toLocalFile().startsWith(QDir::tempPath()))
            QFile::remove(target.toLocalFile());
    }
    void Pause(int) override {}
    miravel::Screen_Metrics Screen() override {
        return {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 15.0, 15.0};
    }
    std::vector<miravel::Printer_Entry> Installed_Printers() override { return {}; }
    QString Default_Printer_Entry() override { return QStringLiteral(",,,"); }
    void Set_Default_Printer_Entry(const QString&) override {}
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class F>
double Seconds(F&& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

int Usage() {
    std::fprintf(
        stderr, "usage: miravel_window_bench --measure PATH [--runs N] [--analysis-only] FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString measure, folder;
    int runs = 5;
    bool folder_run = true;
    const QStringList args = QApplication::arguments();
    for (qsizetype k = 1; k < args.size(); ++k) {
        if (args[k] == u"--measure" && k + 1 < args.size()) {
            measure = args[++k];
        } else if (args[k] == u"--runs" && k + 1 < args.size()) {
            runs = std::max(1, args[++k].toInt());
        } else if (args[k] == u"--analysis-only") {
            folder_run = false;
        } else if (!args[k].startsWith(u'-')) {
            folder = QDir(args[k]).absolutePath();
        } else {
            return Usage();
        }
    }
    if (measure.isEmpty() || folder.isEmpty()) return Usage();
    QStringList images;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        if (miravel::Get_Extension(name)) images << folder + u'/' + name;
    if (images.isEmpty()) {
        std::fprintf(stderr, "miravel_window_bench: no images in %s\n", qPrintable(folder));
        return 2;
    }

    // A program folder of its own, with the agreement, so start-up sets the log's path.
    QTemporaryDir program;
    {
        QFile agreement(program.filePath(QStringLiteral("Лицензионное соглашение.txt")));
        if (!agreement.open(QIODevice::WriteOnly)) return 2;
        agreement.write("Agreement\n");
    }
    miravel::Set_Program_Folder_For_Tests(program.path());
    Bench_Seam seam;
    miravel::Main_Form form(seam);
    miravel::Set_Check_Value(form.Check_licence, 1);
    miravel::Set_Check_Value(form.Check_Analysis_File, 1);
    form.show();
    QApplication::processEvents();

    std::printf("folder: %s (%lld images); runs: %d; platform: %s\n", qPrintable(folder),
                static_cast<long long>(images.size()), runs,
                qPrintable(QApplication::platformName()));

    // The folder run against the command line, alternately, so both see the same page cache.
    std::vector<double> window_times, measure_times;
    for (int r = 0; folder_run && r < runs; ++r) {
        measure_times.push_back(Seconds([&] {
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.start(measure, {QStringLiteral("--no-progress"), QStringLiteral("--jobs"),
                                    QStringLiteral("1"), folder});
            process.waitForFinished(-1);
        }));
        seam.boxes.clear();
        form.CommonDialog_File.InitDir = folder;
        window_times.push_back(Seconds([&] { form.Folder_Run(); }));
        if (!seam.boxes.isEmpty() || form.Lines_Written != images.size()) {
            std::fprintf(stderr,
                         "miravel_window_bench: the folder run wrote %d of %lld lines: %s\n",
                         form.Lines_Written, static_cast<long long>(images.size()),
                         qPrintable(seam.boxes.join(u'\n')));
            return 1;
        }
    }
    if (folder_run) {
        const double w = Median(window_times), m = Median(measure_times);
        std::printf("%-46s %9.3f s\n", "miravel-measure --jobs 1 (whole process)", m);
        std::printf("%-46s %9.3f s  %5.2f x  (goal: 1.25 x or less)\n", "folder run in the window",
                    w, w / m);
    }

    // One analysis of the first image, in the window and outside it, on the same pixels.
    miravel::Set_Check_Value(form.Check_Analysis_File, 0);
    form.Processing(images.front());
    form.CommonDialog_File.Tag = QStringLiteral("1");
    const QImage shown = form.Picture_Load->Image();
    const miravel::analysis::Pixel_View view{shown.constBits(), shown.width(), shown.height(),
                                             shown.bytesPerLine()};
    std::vector<double> in_window, outside;
    for (int r = 0; r < runs; ++r) {
        outside.push_back(Seconds([&] { miravel::analysis::Measure_Picture(view, 1); }));
        in_window.push_back(Seconds([&] { form.Command_Analysis_File_Click(); }));
    }
    // The same run with the picture drawn back column by column.
    miravel::Set_Check_Value(form.Check_NoVisualization, 0);
    std::vector<double> drawn;
    for (int r = 0; r < runs; ++r) {
        form.Processing(images.front());
        form.CommonDialog_File.Tag = QStringLiteral("1");
        drawn.push_back(Seconds([&] { form.Command_Analysis_File_Click(); }));
    }
    miravel::Set_Check_Value(form.Check_NoVisualization, 1);
    // The run's yields to the event loop with nothing pending, against a pass of the loop each.
    constexpr int Yields = 20000;
    std::vector<double> passes, yields;
    for (int r = 0; r < runs; ++r) {
        passes.push_back(Seconds([&] {
            for (int k = 0; k < Yields; ++k) QCoreApplication::processEvents();
        }));
        miravel::Event_Yield yield;
        yields.push_back(Seconds([&] {
            for (int k = 0; k < Yields; ++k) yield();
        }));
    }
    const double a = Median(in_window), o = Median(outside), d = Median(drawn);
    const double megapixels = double(shown.width()) * shown.height() / 1e6;
    std::printf("%-46s %9.3f s  %6.0f MP/s\n", "analysis outside the window (1 core)", o,
                megapixels / o);
    std::printf("%-46s %9.3f s  %5.2f x  (goal: 1.25 x or less)\n", "analysis run in the window", a,
                a / o);
    std::printf("%-46s %9.3f s  %5.2f x  (goal: 3 x the run without drawing or less)\n",
                "analysis run in the window, drawn", d, d / a);
    std::printf("%-46s %9.2f us\n", "a pass of the event loop, nothing pending",
                Median(passes) / Yields * 1e6);
    std::printf("%-46s %9.2f us\n", "the run's yield, nothing pending",
                Median(yields) / Yields * 1e6);
    miravel::Set_Program_Folder_For_Tests(QString());
    return 0;
}
