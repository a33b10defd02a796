// A file given to the window instead of chosen in the open dialog: named on the command line
// (a file manager's "Open with" passes one) or dropped onto the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>

#include "agreement/licence_form.h"
#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "main_window/picture_box.h"
#include "support/form_fixture.h"

namespace miravel {
namespace {

// The whole text is compared, inside a one-element list, so a second box or a changed word fails
// the tests that use it.
const QString Gate_Message =
    QStringLiteral("Для работы с программой ознакомьтесь с Лицензионным Соглашением и примите его.");

class Given_File_Test : public test::Form_Fixture {
protected:
    // Sets the licence check before any file is given, so the gate lets it through. Tests of the
    // gate itself call Make_Form directly and leave the check alone.
    Main_Form& Accepted_Form() {
        Main_Form& form = Make_Form();
        Set_Check_Value(form.Check_licence, 1);
        return form;
    }

    // Drags the files over the window and drops them there; whether the window took them.
    bool Drop(Main_Form& form, const QStringList& paths) {
        // Both events keep only a pointer to this data, so it has to outlive them and the event
        // processing after the drop.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        // Qt sends no drop to a widget that refused the drag's entry, so a refusal ends here and
        // no drop event is made up.
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        // The command runs once the drop is over.
        QCoreApplication::processEvents();
        // Tells only that the window took the files, not that a picture opened: without the
        // agreement the drop is still accepted and the gate speaks afterwards.
        return drop.isAccepted();
    }
};

TEST_F(Given_File_Test, ShowsTheImageAsTheOpenCommandWouldWithoutItsDialog) {
    Write_Image(QStringLiteral("photo.bmp"), 40, 30, QColor(10, 20, 30));
    Main_Form& form = Accepted_Form();
    // As a command line names it: relative to the folder the program was started in.
    const QString started_in = QDir::currentPath();
    // The current folder belongs to the whole process, so it is changed just around the call and
    // put back before the checks.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    form.Open_Given_File(QStringLiteral("photo.bmp"));
    QDir::setCurrent(started_in);

    const QString path = folder.filePath(QStringLiteral("photo.bmp"));
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(seam.dialog_titles.isEmpty());
    EXPECT_FALSE(form.Picture_Load->isHidden());
    EXPECT_EQ(form.Picture_Load->geometry(), QRect(0, 0, 40, 30));
    EXPECT_TRUE(form.Command_Analysis_File->isEnabled());
    // The title shows the path with the system's own separators, while FileName below keeps Qt's
    // forward slashes.
    EXPECT_EQ(form.windowTitle(), Public_Functions::Program_Title + QStringLiteral(" - ") +
                                      QDir::toNativeSeparators(path));
    // Given as photo.bmp, stored with its full path: the name must be resolved while the starting
    // folder is still the current one.
    EXPECT_EQ(form.CommonDialog_File.FileName, path);
    EXPECT_EQ(form.CommonDialog_File.InitDir, folder.path());
    EXPECT_EQ(form.CommonDialog_File.Tag, QStringLiteral("1"));
}

TEST_F(Given_File_Test, WithoutTheAgreementTheGateSpeaksAndNothingOpens) {
    // A valid picture, so only the missing agreement can keep it from opening.
    const QString path = Write_Image(QStringLiteral("photo.bmp"), 4, 4, Qt::red);
    Main_Form& form = Make_Form();
    form.Open_Given_File(path);
    EXPECT_EQ(seam.boxes, QStringList{Gate_Message});
    // An assertion, because the next line dereferences the window.
    ASSERT_NE(form.Licence_Window(), nullptr);
    EXPECT_TRUE(form.Licence_Window()->isVisible());
    EXPECT_TRUE(form.Picture_Load->isHidden());
    EXPECT_TRUE(form.CommonDialog_File.FileName.isEmpty());
    EXPECT_EQ(form.windowTitle(), Public_Functions::Program_Title);
}

TEST_F(Given_File_Test, AFileThatIsNoPictureGetsTheProcessingBox) {
    // The name ends like a picture's but the contents are text, so the failure comes from
    // decoding.
    Write_File(QStringLiteral("notes.jpg"), "not a picture\n");
    Main_Form& form = Accepted_Form();
    form.Open_Given_File(Path(QStringLiteral("notes.jpg")));
    // Stops the test when there is no box, since the next line reads the first one.
    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Processing №481")))
        << seam.boxes[0].toStdString();
    EXPECT_TRUE(form.Picture_Load->isHidden());
}

TEST_F(Given_File_Test, ADroppedImageOpensLikeAGivenOne) {
    const QString path = Write_Image(QStringLiteral("dropped.bmp"), 12, 8, Qt::green);
    Main_Form& window = Accepted_Form();
    EXPECT_TRUE(window.acceptDrops());
    EXPECT_TRUE(Drop(window, {path}));
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_TRUE(seam.dialog_titles.isEmpty());
    EXPECT_FALSE(window.Picture_Load->isHidden());
    EXPECT_EQ(window.Picture_Load->geometry(), QRect(0, 0, 12, 8));
    EXPECT_EQ(window.CommonDialog_File.FileName, path);

    // The agreement gate holds for drops too.
    form.reset();
    // Leaves only the second window's boxes to be counted below.
    seam.boxes.clear();
    Main_Form& refusing = Make_Form();
    EXPECT_TRUE(Drop(refusing, {path}));
    EXPECT_EQ(seam.boxes, QStringList{Gate_Message});
    EXPECT_TRUE(refusing.Picture_Load->isHidden());
}

// Only what the open dialog would let the user choose, and only while it could be shown.
TEST_F(Given_File_Test, DropsTheOpenCommandCouldNotTakeAreRefused) {
    const QString image = Write_Image(QStringLiteral("a.bmp"), 2, 2, Qt::blue);
    // A good picture too, so the pair can be refused only for being two files.
    const QString other = Write_Image(QStringLiteral("b.jpg"), 2, 2, Qt::blue);
    Write_File(QStringLiteral("notes.txt"), "text\n");
    Main_Form& form = Accepted_Form();
    EXPECT_FALSE(Drop(form, {Path(QStringLiteral("notes.txt"))}));
    EXPECT_FALSE(Drop(form, {image, other}));
    form.Lock_Elements(true);
    // The same image alone, so the lock is the only reason left to refuse it.
    EXPECT_FALSE(Drop(form, {image}));
    form.Lock_Elements(false);
    EXPECT_TRUE(form.Picture_Load->isHidden());
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
}

TEST(Given_File_Arguments, TheFirstArgumentAfterTheProgramName) {
    // Further files after the first are ignored. A lone -- ends the options, so -a.jpg after it is
    // a file name, and with nothing after it the result is empty, as with no arguments.
    const struct {
        QStringList arguments;
        QString file;
    } rows[] = {
        {{"miravel"}, {}},
        {{"miravel", "/pictures/a.jpg"}, "/pictures/a.jpg"},
        {{"miravel", "a.jpg", "b.jpg"}, "a.jpg"},
        {{"miravel", "--", "-a.jpg"}, "-a.jpg"},
        {{"miravel", "--"}, {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Main_Form::File_From_Arguments(row.arguments), row.file)
            << row.arguments.join(u' ').toStdString();
}

}  // namespace
}  // namespace miravel
