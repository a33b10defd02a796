// miravel-measure's output: the text, CSV and JSON Lines formats and the failure line.

#include <QString>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "measure/measure_cli.h"
#include "platform/console.h"

namespace miravel::measure {

namespace {

// The bytes of a path as one line may show them: control characters (line breaks above all)
// become "?", so a text line or an error line is always exactly one line.
QByteArray Printable_Path(const QByteArray& path) {
    QByteArray shown = path;
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace

std::string Shortest_Number(double value) {
    if (!std::isfinite(value)) return {};
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc{}) return {};
    return std::string(buffer, result.ptr);
}

QByteArray Json_String(const QByteArray& utf8) {
    // Qt's decoder replaces every byte of an invalid sequence with U+FFFD.
    const QByteArray valid = QString::fromUtf8(utf8).toUtf8();
    QByteArray out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (const char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

QByteArray Csv_Field(const QByteArray& field) {
    const bool quoted = field.contains(',') || field.contains('"') || field.contains('\r') ||
                        field.contains('\n');
    if (!quoted) return field;
    QByteArray out = field;
    out.replace("\"", "\"\"");
    return '"' + out + '"';
}

QByteArray Text_Line(const QByteArray& path, const Outcome& outcome,
                     const QString& decimal_separator) {
    if (!outcome.measured) return {};
    QString result = QString::fromStdString(
        analysis::Result_Text(outcome.measures, decimal_separator.toStdString()));
    result.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return Printable_Path(path) + platform::Output_Text(QStringLiteral(" - ") + result) + '\n';
}

QByteArray Csv_Header() {
    return QByteArrayLiteral(
        "path,width,height,red,green,blue,brightness,contrast,sharpness,error\n");
}

namespace {

std::vector<double> Measure_List(const analysis::Measures& m) {
    return {m.Red, m.Green, m.Blue, m.Brightness, m.Contrast, m.Sharpness};
}

}  // namespace

QByteArray Csv_Line(const QByteArray& path, const Outcome& outcome) {
    QByteArray line = Csv_Field(path);
    if (outcome.measured) {
        line += ',' + QByteArray::number(outcome.width) + ',' + QByteArray::number(outcome.height);
        for (const double value : Measure_List(outcome.measures))
            line += ',' + QByteArray::fromStdString(Shortest_Number(value));
        line += ',';
    } else {
        line += ",,,,,,,,,";
        line += Csv_Field(platform::Output_Text(QString::number(outcome.error_number) + u' ' +
                                                outcome.error_description));
    }
    return line + '\n';
}

QByteArray Json_Line(const QByteArray& path, const Outcome& outcome) {
    static const char* const names[] = {"red",        "green",    "blue",
                                        "brightness", "contrast", "sharpness"};
    QByteArray line = "{\"path\": " + Json_String(path);
    if (outcome.measured) {
        line += ", \"width\": " + QByteArray::number(outcome.width) +
                ", \"height\": " + QByteArray::number(outcome.height);
        const std::vector<double> values = Measure_List(outcome.measures);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string number = Shortest_Number(values[i]);
            line += QByteArray(", \"") + names[i] + "\": " +
                    (number.empty() ? QByteArray("null") : QByteArray::fromStdString(number));
        }
        line += ", \"error\": null}";
    } else {
        line += ", \"width\": null, \"height\": null";
        for (const char* name : names) line += QByteArray(", \"") + name + "\": null";
        line += ", \"error\": {\"number\": " + QByteArray::number(outcome.error_number) +
                ", \"description\": " + Json_String(outcome.error_description.toUtf8()) + "}}";
    }
    return line + '\n';
}

QByteArray Failure_Line(const QByteArray& path, const QString& description) {
    return "miravel-measure: " + Printable_Path(path) + ": " + platform::Output_Text(description) +
           '\n';
}

}  // namespace miravel::measure
