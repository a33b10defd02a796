// Printing the agreement into PDF files through Qt's own PDF output, read back with poppler's
// pdftotext and pdfinfo; and the default printer kept around printing.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPrinter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <functional>

#include "agreement/licence_text.h"
#include "agreement/printer_functions.h"
#include "main_window/main_form.h"
#include "main_window/picture_box.h"
#include "support/form_fixture.h"
#include "host_tools.h"

namespace miravel {

// GoogleTest picks this overload up by argument-dependent lookup and uses it in failure messages,
// also for an entry held in a std::optional. Bars part the fields because a driver name may hold a
// comma itself, as Hall's does.
void PrintTo(const Printer_Entry& printer, std::ostream* out) {
    *out << '{' << printer.device.toStdString() << '|' << printer.driver.toStdString() << '|'
         << printer.port.toStdString() << '}';
}

namespace {

const Printer_Entry Office{QStringLiteral("Office"), QStringLiteral("Generic PDF"),
                           QStringLiteral("cups-pdf:/")};
const Printer_Entry Hall{QStringLiteral("Hall"), QStringLiteral("Laser, 600 dpi"),
                         QStringLiteral("ipp://hall/ipp")};

// Joins the fields into the one-string form in which the seam holds the default printer. Nothing
// is quoted or escaped, so only the text before the first comma can be read back without doubt.
QString Entry(const Printer_Entry& printer) {
    return printer.device + u',' + printer.driver + u',' + printer.port;
}

// Runs a poppler tool on the file (the host's, under wine); its standard output, or a null text
// when it failed.
QString Poppler(const QString& tool, const QString& pdf, const QStringList& after = {}) {
    // The PDF goes first and the further arguments after it, because pdftotext takes its output
    // file as the second name.
    const test::Host_Result result =
        test::Host_Run(test::Host_Tool(tool), QStringList{test::Host_Path(pdf)} + after);
    return result.status == 0 ? QString::fromUtf8(result.output) : QString();
}

// Replaces the print dialog with a hook that points the printer at a PDF file, lets Print_To_Paper
// run as usual, and then judges the result by reading that file back. The seam also records
// message boxes and writes of the default printer, which the tests compare.
class Print_Test : public test::Form_Fixture {
  protected:
    void SetUp() override {
        Form_Fixture::SetUp();
        // Without both tools no result could be read back. GTEST_SKIP returns from SetUp at once,
        // so the form is not made and the test body does not run.
        if (test::Host_Tool(QStringLiteral("pdftotext")).isEmpty() ||
            test::Host_Tool(QStringLiteral("pdfinfo")).isEmpty())
            GTEST_SKIP() << "poppler-utils (pdftotext, pdfinfo) is not installed";
        Make_Form();
        seam.printers = {Office, Hall};
        seam.default_printer = Entry(Office);
    }

    // The print dialog answers with a PDF file; `then` runs inside it, before it closes.
    void Print_Dialog_To_Pdf(const QString& pdf, std::function<void()> then = {},
                             bool accepted = true) {
        // The hook is called later, from within Print_To_Paper, when the parameters of this method
        // are gone; that is why it captures them by value. The printer is set up even when the
        // answer is a refusal, so a cancelled print has a file name it could have written to.
        seam.on_print_dialog = [pdf, then, accepted](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            if (then) then();
            return accepted;
        };
    }

    // Prints the text into a PDF file and gives back the file's path.
    QString Print(const QString& text, const QString& name = QStringLiteral("page.pdf")) {
        // The path comes back whether or not a file was made; callers find that out through the
        // page count or the text. Two prints in one test need different names to keep both files.
        const QString pdf = Path(name);
        Print_Dialog_To_Pdf(pdf);
        Print_To_Paper(*form, text);
        return pdf;
    }

    static QString Text_Of(const QString& pdf) {
        // The lone dash makes pdftotext write to standard output instead of a text file beside the
        // PDF.
        return Poppler(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-")});
    }
    static int Pages_Of(const QString& pdf) {
        // From a line such as "Pages:          1" the six characters of the label are cut, the
        // blanks trimmed and 1 is returned. A failed tool gives a null text, in which no line
        // matches, so the result is -1 and cannot pass for a page count.
        for (const QString& line : Poppler(QStringLiteral("pdfinfo"), pdf).split(u'\n'))
            if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
        return -1;
    }
};

TEST_F(Print_Test, AgreementFirstLinesAreOnTheOnePage) {
    const QString text = QStringLiteral(
        "     ЛИЦЕНЗИОННОЕ СОГЛАШЕНИЕ\r\n"
        "     \r\n"
        "     1. Программа Miravel предоставляется как есть.\r\n"
        "     2. Пользователь принимает условия соглашения.");
    const QString pdf = Print(text);
    EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
    EXPECT_EQ(Pages_Of(pdf), 1);
    const QString printed = Text_Of(pdf);
    EXPECT_TRUE(printed.contains(QStringLiteral("ЛИЦЕНЗИОННОЕ СОГЛАШЕНИЕ")))
        << printed.toStdString();
    const qsizetype first = printed.indexOf(QStringLiteral("1. Программа Miravel"));
    const qsizetype second = printed.indexOf(QStringLiteral("2. Пользователь принимает"));
    EXPECT_GE(first, 0) << printed.toStdString();
    // A missing second clause gives -1, which is not greater than a found first one, so this
    // checks both its presence and its order.
    EXPECT_GT(second, first) << printed.toStdString();
}

TEST_F(Print_Test, ShippedAgreementStartsThePage) {
    // As the build ships it next to the program: in the system's code page (Windows-1251 for the
    // Windows build), which is what the program reads it in.
    const QString shipped = QStringLiteral(MIRAVEL_BIN_DIR "/") + Licence_File_Name;
    if (!QFileInfo::exists(shipped)) GTEST_SKIP() << "the shipped agreement is not there";
    const QString pdf = Print(Read_Licence_Text(shipped));
    EXPECT_EQ(Pages_Of(pdf), 1);
    const QString printed = Text_Of(pdf);
    qsizetype at = 0;
    for (const QString& start : {QStringLiteral("ЛИЦЕНЗИОННОЕ СОГЛАШЕНИЕ"),
                                 QStringLiteral("на использование программы Miravel"),
                                 QStringLiteral("1. Программа Miravel")}) {
        // Each search begins where the one before matched, so the three beginnings must come in
        // this order.
        at = printed.indexOf(start, at);
        EXPECT_GE(at, 0) << start.toStdString() << "\n" << printed.toStdString();
        // A negative start makes indexOf count from the end of the text, so going on after a miss
        // would only give misleading further failures.
        if (at < 0) break;
    }
}

TEST_F(Print_Test, CanvasIs750PixelsWideAndAPageHigh) {
    Print(QStringLiteral("     Текст"));
    const QImage& canvas = form->Picture_Print->Image();
    // The expected height is taken from a fresh PDF printer at screen resolution rather than
    // written as a number, since it depends on the paper size and resolution in force.
    QPrinter pdf(QPrinter::ScreenResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    EXPECT_EQ(canvas.width(), 750);
    EXPECT_EQ(canvas.height(), pdf.height());
    bool inked = false;
    for (int y = 0; y < 40 && !inked; ++y)
        for (int x = 0; x < canvas.width() && !inked; ++x)
            inked = canvas.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(inked) << "the text is not laid out on the canvas";
    EXPECT_TRUE(form->Picture_Print->isHidden());
}

TEST_F(Print_Test, LongLineWrapsAtTheRightEdgeKeepingEveryWord) {
    QStringList words;
    // The numbers are padded to two digits so that no word is part of another: an unpadded 1 would
    // also be found inside 10. The words are joined by blanks alone, so more than two printed
    // lines can only come from wrapping.
    for (int k = 1; k <= 60; ++k) words << QStringLiteral("слово%1").arg(k, 2, 10, QChar(u'0'));
    const QString printed = Text_Of(Print(words.join(u' ')));
    const QStringList lines = printed.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_GT(lines.size(), 2) << printed.toStdString();
    for (const QString& word : words) EXPECT_TRUE(printed.contains(word)) << word.toStdString();
}

TEST_F(Print_Test, TextLongerThanThePageIsCutAtTheBottom) {
    QStringList lines;
    for (int k = 1; k <= 400; ++k)
        lines << QStringLiteral("     Строка %1").arg(k, 3, 10, QChar(u'0'));
    const QString pdf = Print(lines.join(QStringLiteral("\r\n")));
    EXPECT_EQ(Pages_Of(pdf), 1);
    const QString printed = Text_Of(pdf);
    EXPECT_TRUE(printed.contains(QStringLiteral("Строка 001")));
    EXPECT_TRUE(printed.contains(QStringLiteral("Строка 040")));
    EXPECT_FALSE(printed.contains(QStringLiteral("Строка 400")));
    // What is printed is the text's beginning, without gaps.
    int last = 0;
    while (printed.contains(QStringLiteral("Строка %1").arg(last + 1, 3, 10, QChar(u'0')))) ++last;
    // The loop above stops at the first missing number, last + 1. If 001 to 060 were printed, last
    // is 60, 061 is known to be absent, and 062 to 400 are checked here; finding one would mean a
    // gap.
    for (int k = last + 2; k <= 400; ++k)
        ASSERT_FALSE(printed.contains(QStringLiteral("Строка %1").arg(k, 3, 10, QChar(u'0')))) << k;
}

TEST_F(Print_Test, TheJobIsTitledWithTheAgreementsName) {
    // A PDF printer names its file after the job's title; the PDF keeps it as its title.
    const QString info = Poppler(QStringLiteral("pdfinfo"), Print(QStringLiteral("     Текст")));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("^Title: +Лицензионное соглашение$"),
                                                 QRegularExpression::MultilineOption)))
        << info.toStdString();
}

TEST_F(Print_Test, EmptyTextGivesOneBlankPage) {
    const QString pdf = Print(QString());
    EXPECT_TRUE(QFileInfo::exists(pdf));
    EXPECT_EQ(Pages_Of(pdf), 1);
    const QString printed = Text_Of(pdf);
    // A null text means that pdftotext failed, which would otherwise pass for a blank page in the
    // next check.
    EXPECT_FALSE(printed.isNull());
    EXPECT_TRUE(printed.trimmed().isEmpty()) << printed.toStdString();
}

TEST_F(Print_Test, SecondPrintDoesNotShowTheFirst) {
    QStringList many;
    for (int k = 1; k <= 50; ++k) many << QStringLiteral("     Первый текст, строка %1").arg(k);
    Print(many.join(QStringLiteral("\r\n")), QStringLiteral("first.pdf"));
    const QString printed =
        Text_Of(Print(QStringLiteral("     Второй"), QStringLiteral("second.pdf")));
    EXPECT_TRUE(printed.contains(QStringLiteral("Второй")));
    EXPECT_FALSE(printed.contains(QStringLiteral("Первый"))) << printed.toStdString();
    // Below the one line of the second text the canvas is blank again.
    const QImage& canvas = form->Picture_Print->Image();
    // The top 40 rows are left out because the second text's own line stands there.
    for (int y = 40; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            ASSERT_EQ(canvas.pixel(x, y), qRgb(255, 255, 255)) << x << ',' << y;
}

TEST_F(Print_Test, CancelPrintsNothingAndWritesNoDefault) {
    const QString pdf = Path(QStringLiteral("cancelled.pdf"));
    // The dialog switched the default before it was cancelled: that is left alone too.
    Print_Dialog_To_Pdf(
        pdf, [this] { seam.default_printer = Entry(Hall); }, false);
    Print_To_Paper(*form, QStringLiteral("     Текст"));
    EXPECT_EQ(seam.print_dialogs, 1);
    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_TRUE(seam.boxes.isEmpty());
    // The hook assigns the default directly, which is not recorded as a write, so an entry in this
    // list could only come from the printing code.
    EXPECT_TRUE(seam.default_printer_writes.isEmpty());
    // The canvas is still null on this new form, so nothing is drawn before the dialog is
    // accepted.
    EXPECT_TRUE(form->Picture_Print->Image().isNull());
}

struct Default_Row {
    const char* name;
    QString default_before;
    QString default_set_by_dialog;  // null: the dialog leaves the default alone
    QStringList writes;
    QString default_after;
};

// In the first row Office is the default, the dialog switches to Hall, and one write puts Office
// back. In the last three the earlier entry names no installed printer, so there is nothing to
// restore and Hall stays.
const Default_Row Default_Rows[] = {
    {"AnotherPrinterChosenDefaultPutBack",
     Entry(Office),
     Entry(Hall),
     {Entry(Office)},
     Entry(Office)},
    {"DefaultUnchangedWritesNothing", Entry(Office), QString(), {}, Entry(Office)},
    {"NoDefaultNothingRestored", QStringLiteral(",,,"), Entry(Hall), {}, Entry(Hall)},
    {"DefaultNotInstalledNothingRestored",
     QStringLiteral("Gone,drv,lpt1"),
     Entry(Hall),
     {},
     Entry(Hall)},
    {"NameComparedWithCase",
     QStringLiteral("office,Generic PDF,cups-pdf:/"),
     Entry(Hall),
     {},
     Entry(Hall)},
};

class Default_Printer_Kept : public Print_Test,
                             public ::testing::WithParamInterface<Default_Row> {};

TEST_P(Default_Printer_Kept, AroundPrinting) {
    const Default_Row& row = GetParam();
    seam.default_printer = row.default_before;
    const QString pdf = Path(QStringLiteral("kept.pdf"));
    const QString set_by_dialog = row.default_set_by_dialog;
    Print_Dialog_To_Pdf(pdf, [this, set_by_dialog] {
        // The test is for null, not empty: a null text stands for a dialog that did not touch the
        // default.
        if (!set_by_dialog.isNull()) seam.default_printer = set_by_dialog;
    });
    Print_To_Paper(*form, QStringLiteral("     Текст соглашения"));
    EXPECT_EQ(Pages_Of(pdf), 1);
    // Comparing the whole list also catches a needless write of the same value, which the final
    // default alone would not reveal.
    EXPECT_EQ(seam.default_printer_writes, row.writes);
    EXPECT_EQ(seam.default_printer, row.default_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, Default_Printer_Kept, ::testing::ValuesIn(Default_Rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Print_Test, FailedPrintReportsAndStillPutsTheDefaultBack) {
    const QString pdf = Path(QStringLiteral("no-such-folder/page.pdf"));
    Print_Dialog_To_Pdf(pdf, [this] { seam.default_printer = Entry(Hall); });
    Print_To_Paper(*form, QStringLiteral("     Текст"));
    // This has to be an ASSERT, since the first box is read right after it.
    ASSERT_EQ(seam.boxes.size(), 1);
    EXPECT_TRUE(seam.boxes[0].startsWith(QStringLiteral(
        "Ошибка функции Print_To_Paper №57, 'Ошибка ввода-вывода устройства', строка ")))
        << seam.boxes[0].toStdString();
    EXPECT_EQ(seam.default_printer_writes, QStringList{Entry(Office)});
}

struct Get_Default_Row {
    const char* name;
    QString entry;
    // The expected result is the entry from the installed list, not one built from the text:
    // "Hall,other driver,other port" must give Hall with its own driver and port.
    std::optional<Printer_Entry> found;
};

const Get_Default_Row Get_Default_Rows[] = {
    {"FirstFieldNamesThePrinter", QStringLiteral("Hall,other driver,other port"), Hall},
    {"NoFieldsButTheName", QStringLiteral("Office"), Office},
    {"NoDefaultEntry", QStringLiteral(",,,"), std::nullopt},
    {"TextAfterANullIgnored", QStringLiteral("Hall") + QChar(u'\0') + QStringLiteral("Office,x,y"),
     Hall},
    {"CaseMatters", QStringLiteral("HALL,,"), std::nullopt},
    {"UnknownPrinter", QStringLiteral("Basement,drv,port"), std::nullopt},
};

// Built on Form_Fixture directly, because these cases print nothing and so run without the poppler
// tools.
class Get_Default_Printer_Table : public test::Form_Fixture,
                                  public ::testing::WithParamInterface<Get_Default_Row> {};

TEST_P(Get_Default_Printer_Table, FindsTheInstalledPrinterByItsName) {
    const Get_Default_Row& row = GetParam();
    Make_Form();
    // A second printer of the same name further down the list is never the one found.
    seam.printers = {Office, Hall, {QStringLiteral("Hall"), QStringLiteral("copy"), QString()}};
    seam.default_printer = row.entry;
    EXPECT_EQ(Get_Default_Printer(*form), row.found);
}

INSTANTIATE_TEST_SUITE_P(Cases, Get_Default_Printer_Table, ::testing::ValuesIn(Get_Default_Rows),
                         [](const auto& info) { return std::string(info.param.name); });

using Set_Default_Printer_Test = test::Form_Fixture;

TEST_F(Set_Default_Printer_Test, WritesTheEntryAsDeviceDriverPort) {
    Make_Form();
    Set_Default_Printer(*form, Hall.device, Hall.driver, Hall.port);
    EXPECT_EQ(seam.default_printer_writes,
              QStringList{QStringLiteral("Hall,Laser, 600 dpi,ipp://hall/ipp")});
    EXPECT_TRUE(seam.boxes.isEmpty());
}

}  // namespace
}  // namespace miravel
