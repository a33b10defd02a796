// The corpus through the window's open path: good files are shown, bad ones give the one
// "Processing" box, questionable ones one or the other; the window survives every file.

#include <gtest/gtest.h>

#include <QDir>

#include "main_window/check_value.h"
#include "robustness/corpus_manifest.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

class Window_Corpus_Test : public test::Form_Fixture {};

TEST_F(Window_Corpus_Test, EveryFileIsShownOrGivesTheProcessingBox) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    Main_Form& form = Make_Form();
    Set_Check_Value(form.Check_Analysis_File, 0);
    const QString box_start = QStringLiteral("Ошибка функции Processing №");
    for (const test::Corpus_File& file : test::Manifest()) {
        SCOPED_TRACE(file.path.toStdString());
        seam.boxes.clear();
        const QString path = test::Full(file.path);
        form.Processing(path);
        const bool shown = seam.boxes.isEmpty();
        if (shown) {
            EXPECT_TRUE(form.windowTitle().endsWith(QStringLiteral(" - ") + QDir::toNativeSeparators(path)));
        } else {
            ASSERT_EQ(seam.boxes.size(), 1);
            EXPECT_TRUE(seam.boxes[0].startsWith(box_start)) << seam.boxes[0].toStdString();
            EXPECT_FALSE(form.windowTitle().endsWith(path));
        }
        if (file.category == QStringLiteral("good")) {
            EXPECT_TRUE(shown);
        }
        if (file.category == QStringLiteral("bad")) {
            EXPECT_FALSE(shown);
        }
    }
}

}  // namespace
}  // namespace miravel
