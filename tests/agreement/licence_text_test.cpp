// Reading the agreement file into the text the window shows and the printer prints.

#include "agreement/licence_text.h"

#include <gtest/gtest.h>
#include "test_system_calls.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <source_location>

#include "common/errors.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

// Checks how an agreement file becomes one string: each line is indented by five spaces and the
// lines are joined with CR LF. A table of small files, written to a temporary folder and read
// back, covers the line-end styles and the empty cases. Further tests cover paths that must raise
// an error and the agreement that lies beside the built program.
struct Text_Case {
    const char* name;
    QByteArray file;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of its bytes.
void PrintTo(const Text_Case& row, std::ostream* out) { *out << row.name; }

class Licence_Text_Cases : public ::testing::TestWithParam<Text_Case> {
protected:
    // Each case gets its own folder, which is removed with the fixture.
    QTemporaryDir dir;
};

TEST_P(Licence_Text_Cases, IndentsEveryLineAndJoinsWithCrLf) {
    const QString path = dir.filePath(Licence_File_Name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().file);
    // Closing flushes the buffered bytes, so the reader sees the whole file.
    file.close();
    EXPECT_EQ(Read_Licence_Text(path), GetParam().expected);
}

// A line end finishes a line and starts no new one: "A\n\n" is A and one empty line. A lone "\n"
// is one empty line and gives just the indent, while an empty file has no line and gives no text.
// Existing spaces stay, so two before the A become seven.
INSTANTIATE_TEST_SUITE_P(
    Agreement, Licence_Text_Cases,
    ::testing::Values(
        Text_Case{"three_lines_with_an_empty_one", "A\n\nB\n",
                  QStringLiteral("     A\r\n     \r\n     B")},
        Text_Case{"crlf_line_ends", "A\r\n\r\nB\r\n", QStringLiteral("     A\r\n     \r\n     B")},
        Text_Case{"cr_line_ends", "A\r\rB\r", QStringLiteral("     A\r\n     \r\n     B")},
        Text_Case{"last_line_without_end", "A\nB", QStringLiteral("     A\r\n     B")},
        Text_Case{"empty_last_line", "A\n\n", QStringLiteral("     A\r\n     ")},
        Text_Case{"only_an_empty_line", "\n", QStringLiteral("     ")},
        Text_Case{"empty_file", "", QString()},
        Text_Case{"leading_spaces_kept", "  A \n", QStringLiteral("       A ")},
        Text_Case{"russian_text", "Соглашение\n", QStringLiteral("     Соглашение")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Licence_Text, RefusesWhatCannotBeRead) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    const struct {
        QString path;
        int error;
    } rows[] = {{dir.filePath(QStringLiteral("missing.txt")), Err_File_Not_Found},
                {dir.filePath(QStringLiteral("folder.txt")), Err_Path_File_Access},
                // A FIFO would block start-up waiting for a writer.
                {fifo, Err_Path_File_Access}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        // The error must name the line of the call, which stands two lines below this one. Keep
        // that distance when editing.
        const unsigned call_line = std::source_location::current().line() + 2;
        try {
            Read_Licence_Text(row.path);
            // Reached only when the call returns without throwing.
            ADD_FAILURE() << "no error";
        } catch (const Miravel_Error& error) {
            EXPECT_EQ(error.number(), row.error);
            EXPECT_EQ(error.where().line(), call_line);
        }
    }
}

TEST(Licence_Text, TheShippedAgreementLiesNextToTheProgramInRussian) {
    const QString built = test::Bin_Folder() + u'/' + Licence_File_Name;
    QFile file(built);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << built.toStdString();
    const QByteArray bytes = file.readAll();
    // The system code page here is UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(bytes);
    // Bytes that are not valid UTF-8 set this flag, so a file saved in another encoding fails
    // here.
    EXPECT_FALSE(decoder.hasError());
    EXPECT_TRUE(decoded.contains(QStringLiteral("Лицензионное соглашение"), Qt::CaseInsensitive));

    const QString text = Read_Licence_Text(built);
    // The copy beside the program must read the same as the one in the source tree.
    EXPECT_EQ(text, Read_Licence_Text(QStringLiteral(MIRAVEL_SOURCE_DIR "/dist/licence/") +
                                      Licence_File_Name));
    // Empty lines carry the indent too. An empty text would split into one empty string and fail
    // here.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        EXPECT_TRUE(line.startsWith(QStringLiteral("     "))) << line.toStdString();
}

}  // namespace
}  // namespace miravel
