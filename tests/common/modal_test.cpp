// The test helper that answers real modal dialogs: it keeps answering until the dialog is gone
// and gives up with a failure after its time limit, so no test can hang on a dialog.

#include "support/modal.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>

namespace miravel {
namespace {

// A dialog that ignores the first few requests to close, as a file dialog does while its
// folder is still being read.
class Stubborn_Dialog : public QDialog {
    Q_OBJECT
  public:
    explicit Stubborn_Dialog(int refusals) : refusals_(refusals) {}
    int requests = 0;
    void accept() override {
        ++requests;
        if (requests > refusals_) QDialog::accept();
    }

  private:
    int refusals_;
};

TEST(Answer_Modal, KeepsAnsweringUntilTheDialogIsGone) {
    Stubborn_Dialog dialog(3);
    test::Answer_Modal<Stubborn_Dialog>([](Stubborn_Dialog* open) { open->accept(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.requests, 4);
}

TEST(Answer_Modal, AnswersOnlyTheDialogItFirstMet) {
    int first = 0, second = 0;
    Stubborn_Dialog one(0), two(0);
    test::Answer_Modal<Stubborn_Dialog>([&](Stubborn_Dialog* open) {
        ++first;
        open->accept();
    });
    one.exec();
    test::Answer_Modal<Stubborn_Dialog>([&](Stubborn_Dialog* open) {
        ++second;
        open->reject();
    });
    EXPECT_EQ(two.exec(), QDialog::Rejected);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(Answer_Modal, FailsAndClosesADialogThatNeverGoesAfterItsTimeLimit) {
    QDialog dialog;
    QElapsedTimer clock;
    clock.start();
    EXPECT_NONFATAL_FAILURE(
        {
            test::Answer_Modal<QDialog>([](QDialog*) {}, 200);
            EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        },
        "still waiting");
    // Bounded: far below any test timeout.
    EXPECT_LT(clock.elapsed(), 5000);
}

}  // namespace
}  // namespace miravel

#include "modal_test.moc"
