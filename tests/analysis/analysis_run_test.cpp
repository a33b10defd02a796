// The analysis run in the window: progress, locking, drawing, cancellation, closing, delivery
// and failures.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <thread>

#include "analysis/statistics.h"
#include "analysis/yield_hook.h"
#include "common/errors.h"
#include "main_window/check_value.h"
#include "main_window/picture_box.h"
#include "opening/picture_image.h"
#include "support/form_fixture.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

analysis::Pixel_View View_Of(const QImage& image) {
    return {image.constBits(), image.width(), image.height(), image.bytesPerLine()};
}

// The result text the analysis core gives for the file's pixels.
QString Expected_Text(const QString& path) {
    const QImage image = Load_Picture(path);
    return QString::fromStdString(analysis::Result_Text(
        analysis::Measure_Picture(View_Of(image)), QLocale::system().decimalPoint().toStdString()));
}

class Analysis_Run_Test : public test::Form_Fixture {
  protected:
    // A picture whose every pixel differs from its neighbours and from the area's background.
    QString Write_Pattern(const QString& name, int width, int height, int seed = 0) const {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y,
                               qRgb((x * 53 + y * 19 + seed) % 200 + 20,
                                    (x * 7 + y * 71 + seed) % 180 + 30, (x * y + seed) % 250));
        const QString path = Path(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // A shown, accepted window with the picture opened for a single-image run.
    Main_Form& Form_Showing(const QString& path) {
        Main_Form& form = Make_Form();
        Set_Check_Value(form.Check_licence, 1);
        form.show();
        form.Processing(path);
        form.CommonDialog_File.Tag = QStringLiteral("1");
        return form;
    }

    static void Expect_Unlocked(const Main_Form& form) {
        EXPECT_TRUE(form.Command_Open_File->isEnabled());
        EXPECT_TRUE(form.Check_Analysis_File->isEnabled());
        EXPECT_TRUE(form.Command_Analysis_File->isEnabled());
        EXPECT_TRUE(form.Check_NoVisualization->isEnabled());
        EXPECT_TRUE(form.Check_All_Files->isEnabled());
        EXPECT_FALSE(form.Command_Cancel->isEnabled());
        EXPECT_TRUE(form.Frame_Percents->isHidden());
    }
};

struct Progress_Case {
    int width, height;
    bool visualisation;
    std::vector<const char*> shown;
};

class Progress_Test : public Analysis_Run_Test,
                      public ::testing::WithParamInterface<Progress_Case> {};

// Progress rounds half to even, never goes back and skips values on small pictures; the run
// yields once per column and once per row, and shows the core's result in a box.
TEST_P(Progress_Test, ShowsTheDocumentedSequence) {
    const Progress_Case& c = GetParam();
    const QString path = Write_Pattern(QStringLiteral("p.bmp"), c.width, c.height);
    Main_Form& form = Form_Showing(path);
    Set_Check_Value(form.Check_NoVisualization, c.visualisation ? 0 : 1);
    test::Progress_Recorder progress(form.Label_Percents);

    form.Command_Analysis_File_Click();

    QStringList expected;
    for (const char* text : c.shown) expected << QString::fromUtf8(text);
    EXPECT_EQ(progress.Finish(), expected);
    EXPECT_EQ(progress.Yields(), c.width + c.height);
    EXPECT_EQ(seam.boxes, QStringList{Expected_Text(path)});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Progress_Test,
    ::testing::Values(Progress_Case{2, 2, false, {"0%", "25%", "50%", "75%", "100%"}},
                      Progress_Case{2, 1, false, {"0%", "25%", "50%", "100%"}},
                      Progress_Case{1, 2, false, {"0%", "50%", "75%", "100%"}},
                      Progress_Case{3, 2, false, {"0%", "17%", "33%", "50%", "75%", "100%"}},
                      Progress_Case{3, 2, true, {"0%", "17%", "33%", "50%", "75%", "100%"}},
                      // 12.5 and 37.5 round to the even neighbour.
                      Progress_Case{4, 1, false, {"0%", "12%", "25%", "38%", "50%", "100%"}},
                      Progress_Case{1, 1, false, {"0%", "50%", "100%"}}),
    [](const auto& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
               (info.param.visualisation ? "Drawn" : "");
    });

TEST_F(Analysis_Run_Test, LocksTheControlsWhileRunningAndKeepsTheFinalRecord) {
    const QString path = Write_Pattern(QStringLiteral("lock.bmp"), 5, 4);
    Main_Form& form = Form_Showing(path);
    form.Stop_Requested = true;
    bool locked_at_every_yield = true;
    test::Yield_Hook hook([&](int) {
        locked_at_every_yield =
            locked_at_every_yield && !form.Command_Open_File->isEnabled() &&
            !form.Check_Analysis_File->isEnabled() && !form.Command_Analysis_File->isEnabled() &&
            !form.Check_NoVisualization->isEnabled() && !form.Check_All_Files->isEnabled() &&
            form.Command_Cancel->isEnabled() && !form.Frame_Percents->isHidden();
        // A second run cannot start while one holds the controls.
        form.Command_Analysis_File->click();
    });

    form.Command_Analysis_File_Click();

    EXPECT_TRUE(locked_at_every_yield);
    EXPECT_EQ(hook.Yields(), 9);
    EXPECT_EQ(seam.boxes, QStringList{Expected_Text(path)});
    EXPECT_FALSE(form.Stop_Requested);
    Expect_Unlocked(form);

    // The record as the core leaves it after the same two passes.
    const QImage image = Load_Picture(path);
    analysis::Analysis reference(View_Of(image));
    for (int i = 0; i < image.width(); ++i) reference.Pass1_Column(i);
    reference.Between_Passes();
    for (int j = 0; j < image.height(); ++j) reference.Pass2_Row(j);
    reference.Finish();
    const analysis::Statistics& want = reference.Stats();
    EXPECT_EQ(form.Stats.Sum_R, want.Sum_R);
    EXPECT_EQ(form.Stats.Sum_G, want.Sum_G);
    EXPECT_EQ(form.Stats.Sum_B, want.Sum_B);
    EXPECT_EQ(form.Stats.Average_R, want.Average_R);
    EXPECT_EQ(form.Stats.Average_G, want.Average_G);
    EXPECT_EQ(form.Stats.Average_B, want.Average_B);
    EXPECT_EQ(form.Stats.Sharpness_Sum, want.Sharpness_Sum);
    EXPECT_EQ(form.Stats.Prev_R, want.Prev_R);
    EXPECT_EQ(form.Stats.Prev_G, want.Prev_G);
    EXPECT_EQ(form.Stats.Prev_B, want.Prev_B);
}

// Records the rectangles the picture area paints.
class Paint_Recorder : public QObject {
  public:
    std::vector<QRect> rects;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

TEST_F(Analysis_Run_Test, VisualisationRedrawsEachPixelAtItsPlaceColumnByColumn) {
    // Wider than two strips of 16 columns, which the run draws at once (a cache line of each
    // row), repainting one column at a time.
    const int W = 37, H = 4, Strip = 16;
    const QString path = Write_Pattern(QStringLiteral("draw.bmp"), W, H);
    const QImage original = Load_Picture(path);
    Main_Form& form = Form_Showing(path);
    Set_Check_Value(form.Check_NoVisualization, 0);
    const QRgb background = form.Picture_Load->Background().rgb();
    Paint_Recorder paints;
    form.Picture_Load->installEventFilter(&paints);
    bool columns_right = true, screen_right = true;
    test::Yield_Hook hook([&](int n) {
        if (n > W + 1) return;
        // Before column n: the strips of the columns left of it drawn, the others still blank.
        const int drawn = std::min(W, (n - 2 + Strip) / Strip * Strip);
        const QImage& shown = form.Picture_Load->Image();
        // What the window shows: the columns repainted so far, the background beyond.
        const QImage screen =
            form.screen()
                ->grabWindow(form.winId(), form.Picture_Load->x(), form.Picture_Load->y(), W, H)
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                if (n <= W)
                    columns_right =
                        columns_right &&
                        shown.pixel(x, y) == (x < drawn ? original.pixel(x, y) : background);
                // The window is first shown at the first yield.
                if (n > 1)
                    screen_right =
                        screen_right &&
                        screen.pixel(x, y) == (x < n - 1 ? original.pixel(x, y) : background);
            }
    });

    form.Command_Analysis_File_Click();

    EXPECT_TRUE(columns_right);
    EXPECT_TRUE(screen_right);
    EXPECT_EQ(form.Picture_Load->Image().convertToFormat(QImage::Format_RGB32), original);
    EXPECT_EQ(seam.boxes, QStringList{Expected_Text(path)});
    std::vector<QRect> column_paints;
    for (const QRect& r : paints.rects)
        if (r.width() == 1) column_paints.push_back(r);
    ASSERT_EQ(column_paints.size(), std::size_t(W));
    for (int x = 0; x < W; ++x) EXPECT_EQ(column_paints[std::size_t(x)], QRect(x, 0, 1, H));
}

// Each new progress value is on the screen as soon as it is set, before the run yields again,
// and looks as the label's own repaint draws it (clipped by its frame).
TEST_F(Analysis_Run_Test, ProgressShowsOnTheScreenAsSoonAsItChanges) {
    const QString path = Write_Pattern(QStringLiteral("progress.bmp"), 6, 4);
    Main_Form& form = Form_Showing(path);
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.windowHandle()->isExposed());
    QFrame& frame = *form.Frame_Percents;
    auto screen_shows = [&] {
        return form.screen()
            ->grabWindow(form.winId(), frame.x(), frame.y(), frame.width(), frame.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    QStringList texts;
    std::vector<QImage> shown;
    auto hook = std::make_unique<test::Yield_Hook>([&](int n) {
        // The whole window repainted the usual way meanwhile shows the label as it is too.
        if (n == 6) form.repaint();
        texts << form.Label_Percents->text();
        shown.push_back(screen_shows());
    });

    form.Command_Analysis_File_Click();
    hook.reset();
    texts << form.Label_Percents->text();
    shown.push_back(screen_shows());

    ASSERT_EQ(texts.size(), 11);
    EXPECT_EQ(texts.front(), QStringLiteral("0%"));
    EXPECT_EQ(texts.back(), QStringLiteral("100%"));
    // The same texts repainted the usual way, the frame shown again after the run.
    frame.setVisible(true);
    for (qsizetype k = 0; k < texts.size(); ++k) {
        form.Label_Percents->setText(texts[k]);
        QCoreApplication::processEvents();
        EXPECT_EQ(shown[std::size_t(k)], screen_shows()) << texts[k].toStdString();
    }
    // Not all alike: the values themselves show.
    EXPECT_NE(shown.front(), shown.back());
}

struct Pending_Case {
    const char* name;
    bool between_yields;  // made pending while the run paints "3%", else at the yield before
    void (*make_pending)(std::function<void()> handle);
};

class Pending_Test : public Analysis_Run_Test, public ::testing::WithParamInterface<Pending_Case> {
  protected:
    // Calls `act` once: at the third yield (taking part in the first three, posting itself
    // again), or when the label paints the given text, between two yields.
    class Trigger : public QObject {
      public:
        Trigger(QLabel* label, bool between_yields, std::function<void()> act)
            : label_(label), between_(between_yields), act_(std::move(act)) {
            if (between_)
                label_->installEventFilter(this);
            else
                Post();
        }

      protected:
        bool event(QEvent* event) override {
            if (event->type() != Type) return QObject::event(event);
            if (++yields_ < 3)
                Post();
            else
                act_();
            return true;
        }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && label_->text() == u"3%" && act_) {
                auto act = std::move(act_);
                act_ = nullptr;
                act();
            }
            return false;
        }

      private:
        static constexpr QEvent::Type Type = static_cast<QEvent::Type>(QEvent::User + 72);
        void Post() { QCoreApplication::postEvent(this, new QEvent(Type)); }
        QLabel* label_;
        bool between_;
        std::function<void()> act_;
        int yields_ = 0;
    };
};

// Whatever becomes pending during a run is handled at the run's very next yield, although a
// yield with nothing pending returns without a pass of the event loop.
TEST_P(Pending_Test, IsHandledAtTheNextYield) {
    // Column i shows i% once done; the yield after "3%" is the fourth.
    const QString path = Write_Pattern(QStringLiteral("pending.bmp"), 50, 1);
    Main_Form& form = Form_Showing(path);
    QStringList handled_at;
    Trigger trigger(form.Label_Percents, GetParam().between_yields, [&] {
        GetParam().make_pending([&] { handled_at << form.Label_Percents->text(); });
    });

    form.Command_Analysis_File_Click();

    EXPECT_EQ(handled_at, QStringList{QStringLiteral("3%")});
    EXPECT_EQ(seam.boxes, QStringList{Expected_Text(path)});
}

void Post_Here(std::function<void()> handle) {
    QMetaObject::invokeMethod(qApp, handle, Qt::QueuedConnection);
}
void Post_From_Another_Thread(std::function<void()> handle) {
    std::thread poster([handle] { QMetaObject::invokeMethod(qApp, handle, Qt::QueuedConnection); });
    poster.join();
}
void Start_Timer_Due_Now(std::function<void()> handle) { QTimer::singleShot(0, qApp, handle); }

INSTANTIATE_TEST_SUITE_P(Sources, Pending_Test,
                         ::testing::Values(Pending_Case{"PostedAtAYield", false, Post_Here},
                                           Pending_Case{"PostedBetweenYields", true, Post_Here},
                                           Pending_Case{"PostedFromAnotherThreadBetweenYields",
                                                        true, Post_From_Another_Thread},
                                           Pending_Case{"TimerStartedAtAYield", false,
                                                        Start_Timer_Due_Now}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Cancel_Case {
    const char* name;
    int cancel_at_yield;  // of a 4 x 3 picture: 1..4 in pass 1, 5..7 in pass 2
    bool visualisation;
    const char* run_mode;
};

class Cancel_Test : public Analysis_Run_Test, public ::testing::WithParamInterface<Cancel_Case> {};

// "Отмена" stops the run at the next column or row, reloads the picture from its file (here
// rewritten meanwhile, so the reload shows), delivers nothing and unlocks the controls.
TEST_P(Cancel_Test, ReloadsThePictureAndDeliversNothing) {
    const Cancel_Case& c = GetParam();
    const QString path = Write_Pattern(QStringLiteral("cancel.bmp"), 4, 3);
    Main_Form& form = Form_Showing(path);
    Set_Check_Value(form.Check_NoVisualization, c.visualisation ? 0 : 1);
    form.CommonDialog_File.Tag = QString::fromUtf8(c.run_mode);
    Write_Pattern(QStringLiteral("cancel.bmp"), 4, 3, 99);
    const QImage rewritten = Load_Picture(path);
    QString progress_at_cancel;
    test::Yield_Hook hook([&](int n) {
        if (n != c.cancel_at_yield) return;
        progress_at_cancel = form.Label_Percents->text();
        form.Command_Cancel->click();
    });

    form.Command_Analysis_File_Click();

    EXPECT_EQ(hook.Yields(), c.cancel_at_yield);
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(form.Log_Path));
    EXPECT_EQ(form.Picture_Load->Image(), rewritten);
    EXPECT_EQ(form.Label_Percents->text(), progress_at_cancel);
    EXPECT_TRUE(form.Stop_Requested);
    EXPECT_EQ(form.CommonDialog_File.Tag, QStringLiteral("1"));
    Expect_Unlocked(form);

    // The next run starts afresh and reports in its box, whatever mode the cancelled one had.
    form.Command_Analysis_File_Click();
    EXPECT_EQ(seam.boxes, QStringList{Expected_Text(path)});
}

INSTANTIATE_TEST_SUITE_P(Moments, Cancel_Test,
                         ::testing::Values(Cancel_Case{"FirstColumnDrawn", 1, true, "1"},
                                           Cancel_Case{"MidPass1Drawn", 3, true, "1"},
                                           Cancel_Case{"MidPass1", 2, false, "1"},
                                           Cancel_Case{"FirstRow", 5, false, "2"},
                                           Cancel_Case{"LastRowDrawn", 7, true, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Close_Case {
    const char* run_mode;
};

class Close_Test : public Analysis_Run_Test, public ::testing::WithParamInterface<Close_Case> {};

// Closing the window during a run lets the run finish and deliver nothing, box or log line.
TEST_P(Close_Test, TheRunFinishesAndDeliversNothing) {
    const QString path = Write_Pattern(QStringLiteral("close.bmp"), 3, 3);
    Main_Form& form = Form_Showing(path);
    form.CommonDialog_File.Tag = QString::fromUtf8(GetParam().run_mode);
    test::Yield_Hook hook([&](int n) {
        if (n == 2) form.close();
    });

    form.Command_Analysis_File_Click();

    EXPECT_EQ(hook.Yields(), 6);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(form.Log_Path));
    EXPECT_FALSE(form.Stop_Requested);
    EXPECT_EQ(form.Label_Percents->text(), QStringLiteral("100%"));
    Expect_Unlocked(form);
}

INSTANTIATE_TEST_SUITE_P(Modes, Close_Test, ::testing::Values(Close_Case{"1"}, Close_Case{"2"}),
                         [](const auto& info) {
                             return std::string("RunMode") + info.param.run_mode;
                         });

TEST_F(Analysis_Run_Test, AnyRunModeButOneAppendsTheResultToTheLog) {
    const QString path = Write_Pattern(QStringLiteral("log.bmp"), 3, 2);
    Main_Form& form = Form_Showing(path);
    form.CommonDialog_File.Tag = QStringLiteral("2");

    form.Command_Analysis_File_Click();

    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    QFile log(form.Log_Path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(),
              (QDir::toNativeSeparators(path) + QStringLiteral(" - ") +
               Expected_Text(path).replace(QStringLiteral("\r\n"), QStringLiteral(" ")) +
               QStringLiteral("\r\n"))
                  .toLocal8Bit());
    EXPECT_EQ(form.Lines_Written, 1);
}

// A run that fails shows its box, delivers nothing and leaves the controls as after a run.
TEST_F(Analysis_Run_Test, NoMemoryForTheDrawingCanvasGivesTheOutOfMemoryBox) {
    const QString path = Write_Pattern(QStringLiteral("big.bmp"), 8, 8);
    Main_Form& form = Form_Showing(path);
    const QImage shown = form.Picture_Load->Image();
    Set_Check_Value(form.Check_NoVisualization, 0);
    loading::Limit_Picture_Memory(1);

    form.Command_Analysis_File_Click();
    loading::Limit_Picture_Memory(0);

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(
        QStringLiteral("Ошибка функции Command_Analysis_File_Click №7, '") +
        QString::fromStdString(Error_Description(Err_Out_Of_Memory)) + u'\''))
        << seam.boxes[0].toStdString();
    EXPECT_EQ(form.Picture_Load->Image(), shown);
    Expect_Unlocked(form);
}

TEST_F(Analysis_Run_Test, ARunModeThatIsNoNumberGivesTheTypeMismatchBox) {
    const QString path = Write_Pattern(QStringLiteral("mode.bmp"), 2, 2);
    Main_Form& form = Form_Showing(path);
    form.CommonDialog_File.Tag = QString();

    form.Command_Analysis_File_Click();

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(
        seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Command_Analysis_File_Click №13,")))
        << seam.boxes[0].toStdString();
    EXPECT_FALSE(QFile::exists(form.Log_Path));
    Expect_Unlocked(form);
}

TEST_F(Analysis_Run_Test, APictureFileGoneBeforeCancelGivesTheFileNotFoundBox) {
    const QString path = Write_Pattern(QStringLiteral("gone.bmp"), 3, 3);
    Main_Form& form = Form_Showing(path);
    const QImage shown = form.Picture_Load->Image();
    ASSERT_TRUE(QFile::remove(path));
    test::Yield_Hook hook([&](int n) {
        if (n == 2) form.Command_Cancel->click();
    });

    form.Command_Analysis_File_Click();

    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(
        seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Command_Analysis_File_Click №53,")))
        << seam.boxes[0].toStdString();
    EXPECT_EQ(form.Picture_Load->Image(), shown);
    Expect_Unlocked(form);
}

// An area without a picture is measured as the blank buffer it would copy: black pixels.
TEST_F(Analysis_Run_Test, AnAreaWithoutAPictureMeasuresBlack) {
    Main_Form& form = Make_Form();
    form.show();
    form.CommonDialog_File.Tag = QStringLiteral("1");
    ASSERT_TRUE(form.Picture_Load->Image().isNull());
    QImage black(form.Picture_Load->size(), QImage::Format_RGB32);
    black.fill(0u);

    form.Command_Analysis_File_Click();

    EXPECT_EQ(seam.boxes, QStringList{QString::fromStdString(analysis::Result_Text(
                              analysis::Measure_Picture(View_Of(black)),
                              QLocale::system().decimalPoint().toStdString()))});
}

// Opening ends with the analysis only when "И проанализировать" holds exactly 1.
class Automatic_Analysis_Test : public Analysis_Run_Test,
                                public ::testing::WithParamInterface<int> {};

TEST_P(Automatic_Analysis_Test, RunsOnlyWhenChecked) {
    const QString path = Write_Pattern(QStringLiteral("auto.bmp"), 3, 3);
    Main_Form& form = Make_Form();
    Set_Check_Value(form.Check_licence, 1);
    form.show();
    Set_Check_Value(form.Check_Analysis_File, GetParam());
    seam.open_answers.push_back(path);

    form.Command_Open_File_Click();

    EXPECT_EQ(seam.boxes, GetParam() == 1 ? QStringList{Expected_Text(path)} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Values, Automatic_Analysis_Test, ::testing::Values(0, 1, 2));

// A real photograph: the window's result is the core's, bit for bit (same printed text).
TEST_F(Analysis_Run_Test, ACorpusPhotographGivesTheCoresResult) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    const QStringList photos =
        QDir(test::Corpus_Folder() + QStringLiteral("/good")).entryList({QStringLiteral("*.jpg")});
    ASSERT_FALSE(photos.isEmpty());
    const QString path = test::Corpus_Folder() + QStringLiteral("/good/") + photos.front();
    Main_Form& form = Form_Showing(path);

    form.Command_Analysis_File_Click();

    EXPECT_EQ(seam.boxes, QStringList{Expected_Text(path)});
}

}  // namespace
}  // namespace miravel
