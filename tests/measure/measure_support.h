#pragma once
// What the tests of miravel-measure share: pictures to measure, running the built program,
// reading its lines back, and a folder of two pictures and a false one.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <charconv>
#include <cmath>
#include <vector>

#include "analysis/statistics.h"
#include "opening/picture_image.h"
#include "platform_expectations.h"
#include "support/test_paths.h"

namespace miravel::test {

using analysis::Measures;

// A picture whose every pixel differs from its neighbours, so all six measures are non-trivial.
inline QImage Pattern(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgb(int(state >> 24), int((state >> 16) & 0xFF), (x * 7 + y) & 0xFF));
        }
    return image;
}

// What the window's own loading and measuring give for the file.
inline Measures Expected(const QString& path) {
    const QImage image = Load_Picture(path);
    return analysis::Measure_Picture(
        {image.constBits(), image.width(), image.height(), image.bytesPerLine()}, 1);
}

inline QByteArray Expected_Text_Line(const QByteArray& path, const Measures& m,
                                     const char* separator) {
    QString text = QString::fromStdString(analysis::Result_Text(m, separator));
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return path + " - " + text.toUtf8();
}

inline std::vector<double> Values(const Measures& m) {
    return {m.Red, m.Green, m.Blue, m.Brightness, m.Contrast, m.Sharpness};
}

// RFC 4180 fields of one record without line breaks inside.
inline QList<QByteArray> Split_Csv(const QByteArray& line) {
    QList<QByteArray> fields(1);
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.append(QByteArray());
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The double a number's text reads back as; NaN when it is not wholly a number.
inline double Read_Double(const QByteArray& text) {
    double value = std::nan("");
    const auto result = std::from_chars(text.constData(), text.constData() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.constData() + text.size()) return std::nan("");
    return value;
}

inline QList<QByteArray> Lines(const QByteArray& out) {
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

struct Finished {
    int exit_code = -1;
    QByteArray out, err;
};

// The locale the tests themselves run in (LC_ALL, set by the test registration): a run of the
// program gets it unless a test asks for another.
inline QString Test_Locale() { return qEnvironmentVariable("LC_ALL", QStringLiteral("C.UTF-8")); }

// The decimal point of a run in the tests' own locale ("." on Linux, "," on the Russian Windows
// of the Windows suite, where a program takes its locale from the system, not from LC_ALL).
inline std::string Test_Decimal_Point() { return QLocale::system().decimalPoint().toStdString(); }

// A PNG of noise, which does not compress: well over the first 64 KiB that the loader looks at
// before it reads the rest of a file.
inline bool Save_Large_Png(const QString& path) {
    QImage noise(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y * 31 + 17) % 253,
                                      (x * x + y * y * 13) % 255));
    return noise.save(path, "PNG") && QFileInfo(path).size() > (64 << 10);
}

// The environment of a run: no display of any kind, and the locale asked for.
inline QProcessEnvironment Bare_Environment(const QString& locale) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LANG",
                             "LC_NUMERIC", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), locale);
    return env;
}

inline QString Measure_Program() { return Program(QStringLiteral("miravel-measure")); }

inline Finished Run_Measure(const QStringList& args, const QString& folder,
                            const QString& locale = Test_Locale(), const QString& platform = {},
                            const QByteArray& input = {}, const QStringList& variables = {}) {
    QProcess process;
    QProcessEnvironment env = Bare_Environment(locale);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // NAME=VALUE each.
    for (const QString& variable : variables)
        env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(Measure_Program(), args);
    Finished result;
    if (process.waitForStarted()) {
        // Standard input holds the bytes given and then ends.
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "miravel-measure did not finish: " << args.join(u' ').toStdString();
        return result;
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline void Write_Bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A temporary folder holding two measurable pictures, one of them with a comma (and where file
// names may hold one, a quote) in its name, and a text file that only pretends to be a picture.
class Measure_Cli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(Pattern(13, 7, 1).save(Path("pattern.bmp"), "BMP"));
        ASSERT_TRUE(Pattern(5, 9, 2).save(Path(Awkward_Name()), "PNG"));
        Write_Bytes(Path("not_a_picture.jpg"), "plain text, not a picture\n");
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
public:
    static QString Awkward_Name() {
        return File_Names_May_Hold_Quotes ? QStringLiteral("with,comma \"quote\".png")
                                          : QStringLiteral("with,comma 'quote'.png");
    }

protected:
    QString Folder() const { return dir_.path(); }

    QTemporaryDir dir_;
};

}  // namespace miravel::test
