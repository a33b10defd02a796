// miravel-measure's output: the text, CSV and JSON Lines formats and the failure line.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "measure/measure_cli.h"
#include "common/text.h"

namespace miravel::measure {

namespace {

// The bytes of a path as one line may show them: control characters (line breaks above all)
// become "?", so a text line or an error line is always exactly one line.
std::string Printable_Path(const std::string& path) {
    std::string shown = path;
    for (char& c : shown) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would pass as
        // below 0x20; the cast keeps UTF-8 names from turning into question marks.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace

std::string Shortest_Number(double value) {
    if (!std::isfinite(value)) return {};
    char buffer[64];
    // Without a format or precision, to_chars writes the shortest digits that read back exactly,
    // and it ignores the locale: 0.1 gives "0.1" even where the decimal separator is a comma. It
    // writes no terminating NUL, so the string is built up to result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc{}) return {};
    return std::string(buffer, result.ptr);
}

std::string Json_String(const std::string& utf8) {
    // Every byte of an invalid sequence becomes U+FFFD, as the window's Qt decodes it.
    const std::string valid = Valid_Utf8(utf8);
    std::string out;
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

std::string Csv_Field(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (const char c : field) {
        out += c;
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
    }
    return out + '"';
}

std::string Text_Line(const std::string& path, const Outcome& outcome,
                      const std::string& decimal_separator) {
    if (!outcome.measured) return {};
    const std::string result = analysis::Result_Text(outcome.measures, decimal_separator);
    std::string line = Printable_Path(path) + " - ";
    for (std::size_t at = 0; at < result.size();) {
        // Each CR LF pair of the result becomes one space, which puts the measures on a single
        // line; other characters are copied unchanged.
        if (result.compare(at, 2, "\r\n") == 0) {
            line += ' ';
            at += 2;
        } else {
            line += result[at++];
        }
    }
    return line + '\n';
}

std::string Csv_Header() {
    return "path,width,height,red,green,blue,brightness,contrast,sharpness,error\n";
}

namespace {

std::vector<double> Measure_List(const analysis::Measures& m) {
    // This order has to match the columns of Csv_Header and the names in Json_Line, which pair
    // with the values by position alone.
    return {m.Red, m.Green, m.Blue, m.Brightness, m.Contrast, m.Sharpness};
}

}  // namespace

std::string Csv_Line(const std::string& path, const Outcome& outcome) {
    std::string line = Csv_Field(path);
    if (outcome.measured) {
        line += ',' + std::to_string(outcome.width) + ',' + std::to_string(outcome.height);
        // A value that is not finite gives an empty field, so the columns after it keep their
        // places.
        for (const double value : Measure_List(outcome.measures)) line += ',' + Shortest_Number(value);
        line += ',';
    } else {
        // Nine commas leave the eight columns from width to sharpness empty and put the error in
        // the tenth, as in the header.
        line += ",,,,,,,,,";
        line += Csv_Field(std::to_string(outcome.error_number) + ' ' + outcome.error_description);
    }
    return line + '\n';
}

std::string Json_Line(const std::string& path, const Outcome& outcome) {
    static const char* const names[] = {"red",        "green",    "blue",
                                        "brightness", "contrast", "sharpness"};
    std::string line = "{\"path\": " + Json_String(path);
    // The shown path loses what is not valid UTF-8, so that two names could print alike: their
    // bytes are given too, in the form JSON readers take binary data in.
    if (Valid_Utf8(path) != path) line += ", \"path_base64\": \"" + Base64(path) + '"';
    if (outcome.measured) {
        line += ", \"width\": " + std::to_string(outcome.width) +
                ", \"height\": " + std::to_string(outcome.height);
        const std::vector<double> values = Measure_List(outcome.measures);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string number = Shortest_Number(values[i]);
            // JSON has no NaN or infinity, so the empty text of such a value is written as null.
            line += std::string(", \"") + names[i] + "\": " + (number.empty() ? "null" : number);
        }
        line += ", \"error\": null}";
    } else {
        // A failure keeps the same keys with null values, so readers find one shape of object in
        // both cases.
        line += ", \"width\": null, \"height\": null";
        for (const char* name : names) line += std::string(", \"") + name + "\": null";
        line += ", \"error\": {\"number\": " + std::to_string(outcome.error_number) +
                ", \"description\": " + Json_String(outcome.error_description) + "}}";
    }
    return line + '\n';
}

std::string Failure_Line(const std::string& path, const std::string& description) {
    return "miravel-measure: " + Printable_Path(path) + ": " + description + '\n';
}

}  // namespace miravel::measure
