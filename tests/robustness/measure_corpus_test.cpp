// The corpus through miravel-measure: the same figures on every run for the good files, an
// error row (and exit status 1) for every bad one, and a row for every file given.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <map>

#include "robustness/corpus_manifest.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

// One CSV record (RFC 4180 quoting) split into its fields.
QStringList Csv_Fields(const QString& line) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // The doubled quote is tested before the closing one: inside quotes, a"" followed by b
            // gives a"b, and the extra step skips the second quote. The bound check keeps a quote
            // at the very end of the line from looking past it.
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // No comma follows the last field, so it is added here. A line ending in a comma thus gives an
    // empty last field.
    fields << field;
    return fields;
}

struct Measure_Run {
    int exit_code = -1;
    std::map<QString, QStringList> rows;  // by path
};

// Gives every path to one process and keys the rows by the path printed in the first field.
Measure_Run Measure(const QStringList& paths) {
    QProcess process;
    process.setProgram(test::Program(QStringLiteral("miravel-measure")));
    process.setArguments(QStringList{QStringLiteral("--format"), QStringLiteral("csv"),
                                     QStringLiteral("--no-progress"), QStringLiteral("--")} +
                         paths);
    process.start();
    EXPECT_TRUE(process.waitForFinished(300'000));
    Measure_Run run;
    // After a crash exitCode() means nothing, so -1 takes its place and cannot pass for the
    // expected 1.
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Starts at 1 to step over the heading line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        const QStringList fields = Csv_Fields(line);
        // A row without exactly ten fields is dropped, and the caller then sees it as a missing
        // path.
        if (fields.size() == 10) run.rows[fields[0]] = fields;
    }
    return run;
}

TEST(Measure_Corpus_Test, GoodFilesMeasureAlikeAndBadOnesFail) {
    MIRAVEL_SKIP_WITHOUT_CORPUS();
    if (!QFileInfo(test::Program(QStringLiteral("miravel-measure"))).isExecutable())
        GTEST_SKIP() << "miravel-measure is not built";
    QStringList paths;
    for (const test::Corpus_File& file : test::Manifest()) paths << test::Full(file.path);
    // Two runs over the same list, so that the figures can be compared between processes.
    const Measure_Run first = Measure(paths);
    const Measure_Run second = Measure(paths);
    EXPECT_EQ(first.exit_code, 1);  // the bad files fail
    EXPECT_EQ(first.rows.size(), std::size_t(paths.size()));
    for (const test::Corpus_File& file : test::Manifest()) {
        SCOPED_TRACE(file.path.toStdString());
        const auto row = first.rows.find(test::Full(file.path));
        ASSERT_NE(row, first.rows.end());
        // The tenth field holds the error; empty means the file was measured. A file neither good
        // nor bad may go either way, but must do the same in both runs.
        const bool failed = !row->second[9].isEmpty();
        if (file.category == QStringLiteral("good")) {
            EXPECT_FALSE(failed) << row->second[9].toStdString();
        }
        if (file.category == QStringLiteral("bad")) {
            EXPECT_TRUE(failed);
        }
        const auto again = second.rows.find(row->first);
        ASSERT_NE(again, second.rows.end());
        EXPECT_EQ(again->second, row->second);  // the same six figures, bit for bit
    }
}

}  // namespace
}  // namespace miravel
