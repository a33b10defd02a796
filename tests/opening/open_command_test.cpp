// The open command and showing one image: the main path, cancel, failures and bad files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include "test_system_calls.h"

#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "main_window/picture_box.h"
#include "platform/qt_seam.h"
#include "support/form_fixture.h"
#include "support/modal.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

// Puts a form with the licence already accepted within reach of the tests, since the open command
// answers with a message box instead of its dialog until that box is ticked.
class Open_Command_Test : public test::Form_Fixture {
protected:
    // Returns a reference to the form from Make_Form, so callers do not delete it. A test that
    // needs the licence refused calls Make_Form directly.
    Main_Form& Accepted_Form() {
        Main_Form& form = Make_Form();
        Set_Check_Value(form.Check_licence, 1);
        return form;
    }
};

const QString Single_Title = QStringLiteral("Открыть файл изображения");
const QString Folder_Title = QStringLiteral("Открыть файл изображения для анализа всей директории");

// Queues one answer, clicks once and checks what a successful open changes: the picture, the
// analysis button, the title and the dialog's remembered values.
TEST_F(Open_Command_Test, ShowsTheChosenImageAtItsNaturalSize) {
    // The sides differ and so do the three channels, so swapped width and height or swapped red
    // and blue would show in the checks below.
    const QString path = Write_Image(QStringLiteral("photo.bmp"), 40, 30, QColor(10, 20, 30));
    Main_Form& form = Accepted_Form();
    form.CommonDialog_File.InitDir = QStringLiteral("/start/here");
    seam.open_answers.push_back(path);

    form.Command_Open_File_Click();

    // Stops here on any message box and prints its text, which explains a failed load better than
    // the later mismatches would.
    ASSERT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(seam.dialog_titles, QStringList{Single_Title});
    EXPECT_EQ(seam.dialog_folders, QStringList{QStringLiteral("/start/here")});
    EXPECT_EQ(seam.dialog_filters.value(0),
              QStringLiteral("Графические файлы (JPG, JPEG, BMP, GIF)|*.jpg; *.jpeg; *.bmp; *.gif"));
    // isHidden tells whether the widget itself was hidden, so it works even if the window is not
    // on screen; isVisible would also depend on the parents.
    EXPECT_FALSE(form.Picture_Load->isHidden());
    EXPECT_EQ(form.Picture_Load->geometry(), QRect(0, 0, 40, 30));
    // Pixel (39, 29) is the last one of a 40 by 30 image, so the far corner must have arrived too.
    EXPECT_EQ(form.Picture_Load->Image().pixelColor(39, 29), QColor(10, 20, 30));
    EXPECT_TRUE(form.Command_Analysis_File->isEnabled());
    EXPECT_EQ(form.windowTitle(), Public_Functions::Program_Title + QStringLiteral(" - ") +
                                      QDir::toNativeSeparators(path));
    EXPECT_EQ(form.CommonDialog_File.FileName, path);
    EXPECT_EQ(form.CommonDialog_File.InitDir, folder.path());
    EXPECT_EQ(form.CommonDialog_File.Tag, QStringLiteral("1"));

    // The next open starts in the folder of the last chosen file.
    form.Command_Open_File_Click();
    // The second click finds no queued answer and counts as cancelled, yet the seam has already
    // recorded the folder the dialog was asked to start in.
    EXPECT_EQ(seam.dialog_folders.value(1), folder.path());
}

// Both boxes are ticked to get the folder title. No answer is queued, so the dialog is cancelled
// and only its title matters.
TEST_F(Open_Command_Test, DialogTitleNamesFolderMode) {
    Main_Form& form = Accepted_Form();
    Set_Check_Value(form.Check_Analysis_File, 1);
    Set_Check_Value(form.Check_All_Files, 1);
    form.Command_Open_File_Click();
    EXPECT_EQ(seam.dialog_titles, QStringList{Folder_Title});
}

// Opens an image first, so that the cancel has a picture, a title and a file name to clear.
TEST_F(Open_Command_Test, CancelHidesThePictureAndKeepsTheFolder) {
    const QString path = Write_Image(QStringLiteral("photo.bmp"), 4, 4, Qt::red);
    Main_Form& form = Accepted_Form();
    seam.open_answers.push_back(path);
    form.Command_Open_File_Click();
    // Shown by hand, so the check below proves that the cancel hid the frame and not that it was
    // hidden all along.
    form.Frame_Percents->setVisible(true);

    form.Command_Open_File_Click();  // no answer left: cancelled

    EXPECT_TRUE(seam.boxes.isEmpty());
    EXPECT_TRUE(form.Picture_Load->isHidden());
    EXPECT_FALSE(form.Command_Analysis_File->isEnabled());
    EXPECT_TRUE(form.Frame_Percents->isHidden());
    EXPECT_EQ(form.windowTitle(), Public_Functions::Program_Title);
    EXPECT_TRUE(form.CommonDialog_File.FileName.isEmpty());
    EXPECT_EQ(form.CommonDialog_File.InitDir, folder.path());
}

TEST_F(Open_Command_Test, WithoutTheAgreementTheDialogIsNotShown) {
    Main_Form& form = Make_Form();
    // The answer is queued although it must stay unused: if the command went on to the dialog, the
    // title would be recorded and the check below would fail.
    seam.open_answers.push_back(Write_Image(QStringLiteral("a.bmp"), 2, 2, Qt::red));
    form.Command_Open_File_Click();
    EXPECT_TRUE(seam.dialog_titles.isEmpty());
    EXPECT_EQ(seam.boxes, QStringList{QStringLiteral(
                              "Для работы с программой ознакомьтесь с Лицензионным Соглашением и "
                              "примите его.")});
}

// A file that cannot be shown gives the "Processing" box and changes nothing else.
struct Bad_File {
    // Selects in Make how the file is spoiled, and also becomes the test's name.
    const char* name;
    // The error number expected in the box, right after the "№" sign.
    int number;
};

// Parameters are added to an existing fixture through WithParamInterface, so the rows keep
// Accepted_Form and the recording seam.
class Bad_File_Test : public Open_Command_Test, public ::testing::WithParamInterface<Bad_File> {
protected:
    // Each name has its own branch. A name without one yields a path with nothing at it, so a new
    // row needs a branch here unless a missing file is what it tests.
    QString Make(const Bad_File& bad) {
        const QString name = QString::fromUtf8(bad.name);
        const QString path = Path(name);
        if (name == u"text-named-photo.jpg") Write_File(name, "this is not a picture\n");
        if (name == u"empty.gif") Write_File(name, "");
        if (name == u"truncated.jpg") {
            QImage image(64, 64, QImage::Format_RGB32);
            image.fill(Qt::blue);
            image.save(path, "JPEG");
            // A real JPEG is written and then cut to half, so the file still begins like a picture
            // and fails only when it is read further.
            QFile file(path);
            file.resize(file.size() / 2);
        }
        // Opening a named pipe for reading normally waits for a writer, so a plain blocking open
        // in Processing would hang this row instead of failing it.
        if (name == u"fifo.jpg") mkfifo(QFile::encodeName(path).constData(), 0600);
        return path;  // "deleted.jpg" is never written
    }
};

TEST_P(Bad_File_Test, GivesTheProcessingBoxAndKeepsTheWindow) {
    const QString good = Write_Image(QStringLiteral("good.bmp"), 5, 5, Qt::green);
    Main_Form& form = Accepted_Form();
    // Loads a good image first, without the dialog, to give the failure a state that it must leave
    // alone.
    form.Processing(good);
    const QString title = form.windowTitle();

    const QString bad = Make(GetParam());
    form.Processing(bad);

    ASSERT_EQ(seam.boxes.size(), 1);
    // The comma after the number is part of the match; without it, an expected 53 would also
    // accept 530.
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Processing №") +
                                         QString::number(GetParam().number) + u','))
        << seam.boxes[0].toStdString();
    EXPECT_TRUE(seam.boxes[0].endsWith(QStringLiteral("', строка 3"))) << seam.boxes[0].toStdString();
    EXPECT_EQ(form.windowTitle(), title);
    // No dialog ran, so it was Processing that stored this name for the good image. The failed
    // call must not leave its own path here.
    EXPECT_EQ(form.CommonDialog_File.FileName, good);
    EXPECT_EQ(form.Picture_Load->Image().size(), QSize(5, 5));
}

INSTANTIATE_TEST_SUITE_P(Rows, Bad_File_Test,
                         ::testing::Values(Bad_File{"text-named-photo.jpg", 481},
                                           Bad_File{"empty.gif", 481},
                                           Bad_File{"deleted.jpg", 53},
                                           Bad_File{"truncated.jpg", 481},
                                           Bad_File{"fifo.jpg", 75}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "empty.gif" becomes "empty_gif". The cast matters because
                             // isalnum is undefined for negative char values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(Open_Command_Test, CyrillicPathWithSpacesOpens) {
    const QString path = Write_Image(QStringLiteral("Мои снимки и фото.bmp"), 3, 2, Qt::yellow);
    Main_Form& form = Accepted_Form();
    form.Processing(path);
    EXPECT_TRUE(seam.boxes.isEmpty());
    EXPECT_EQ(form.windowTitle(), Public_Functions::Program_Title + QStringLiteral(" - ") +
                                      QDir::toNativeSeparators(path));
}

TEST_F(Open_Command_Test, TinyGifWithAHugeScreenDoesNotCrash) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    Main_Form& form = Accepted_Form();
    form.Processing(test::Corpus_Folder() + QStringLiteral("/bad/issue-96-small-codesize-2.gif"));
    // Either shown or refused with a box; the window stays usable.
    EXPECT_TRUE(seam.boxes.isEmpty() || seam.boxes[0].startsWith(QStringLiteral("Ошибка функции Processing")));
    EXPECT_TRUE(form.Command_Open_File->isEnabled());
}

// The real dialogs, found as the active modal widget and answered from a timer.
TEST_F(Open_Command_Test, RealDialogAndMessageBoxAnswerThroughTheQtSeam) {
    const QString path = Write_Image(QStringLiteral("real.bmp"), 6, 6, Qt::cyan);
    // The calls below go to this object and not to the fixture's recording seam, so real Qt
    // windows open.
    Qt_Seam real;

    QString dialog_title;
    // Must be set up before Open_File_Dialog, which does not return until the dialog is answered.
    test::Answer_Modal<QFileDialog>([&](QFileDialog* dialog) {
        dialog_title = dialog->windowTitle();
        dialog->selectFile(path);
        // Once the dialog's name field has the focus, selectFile leaves it as it is, and until
        // the folder is listed nothing is selected: then the name is typed, as a user would.
        if (dialog->selectedFiles().isEmpty())
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(path);
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<QString> chosen =
        real.Open_File_Dialog(nullptr, Single_Title,
                              QStringLiteral("Графические файлы (JPG, JPEG, BMP, GIF)|*.jpg; *.jpeg; *.bmp; *.gif"),
                              folder.path());
    EXPECT_EQ(dialog_title, Single_Title);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, path);

    // Filled in while the box is open and checked after it has closed, so no check reaches into a
    // finished box.
    QString box_text, box_title, button_text;
    int buttons = 0;
    Qt::WindowFlags box_flags;
    bool fixed_size = false;
    test::Answer_Modal<QMessageBox>([&](QMessageBox* box) {
        box_text = box->text();
        box_title = box->windowTitle();
        buttons = static_cast<int>(box->buttons().size());
        button_text = box->button(QMessageBox::Ok)->text();
        box_flags = box->windowFlags();
        fixed_size = box->minimumSize() == box->maximumSize();
        // The click ends the box, so it comes after its properties have been read.
        box->button(QMessageBox::Ok)->click();
    });
    real.Message_Box(nullptr, QStringLiteral("Проверка"));
    EXPECT_EQ(box_text, QStringLiteral("Проверка"));
    // The caller passes only the text; the title is the seam's own.
    EXPECT_EQ(box_title, QStringLiteral("Miravel v.1.2 FINAL"));
    EXPECT_EQ(buttons, 1);
    // "ОК" in Cyrillic, as the system's box says it.
    EXPECT_EQ(button_text, QStringLiteral("ОК"));
    // A fixed thin border and only the close box, like the system's box.
    EXPECT_EQ(box_flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(box_flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                              Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(box_flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(box_flags & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_TRUE(fixed_size);
    // The close box answers it as OK does.
    bool closed = false;
    // QMessageBox ignores a close request when it has no escape button; its only button serves as
    // one, so close succeeds here.
    test::Answer_Modal<QMessageBox>([&](QMessageBox* box) { closed = box->close(); });
    real.Message_Box(nullptr, QStringLiteral("Закрыть"));
    EXPECT_TRUE(closed);

    // A cancelled real dialog reports no file.
    test::Answer_Modal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(real.Open_File_Dialog(nullptr, Single_Title, QString(), folder.path()).has_value());
}

// The part before the bar is the label and the rest the patterns. Each letter becomes a pair of
// both cases, so "*.jpg" turns into "*.[jJ][pP][gG]", and the semicolons give way to spaces.
TEST(Qt_Name_Filter_Test, MatchesExtensionsInAnyCase) {
    EXPECT_EQ(Qt_Name_Filter(QStringLiteral("Картинки|*.jpg; *.gif")),
              QStringLiteral("Картинки (*.[jJ][pP][gG] *.[gG][iI][fF])"));
}

}  // namespace
}  // namespace miravel
