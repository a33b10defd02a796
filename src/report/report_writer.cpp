#include "report/report_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <numeric>
#include <system_error>

#include "common/errors.h"
#include "common/text.h"
#include "platform/native_files.h"
#include "platform/output_files.h"
#include "report/page_assets.h"
#include "report/thumbnail.h"

namespace miravel::report {

namespace {

// The six measures in the table's order, with their names in the page and in its script.
struct Measure_Column {
    const char* key;
    const char* title;
    double analysis::Measures::*field;
};
constexpr std::array<Measure_Column, 6> Measure_Columns{{
    {"red", "Красный", &analysis::Measures::Red},
    {"green", "Зеленый", &analysis::Measures::Green},
    {"blue", "Голубой", &analysis::Measures::Blue},
    {"brightness", "Яркость", &analysis::Measures::Brightness},
    {"contrast", "Контрастность", &analysis::Measures::Contrast},
    {"sharpness", "Резкость", &analysis::Measures::Sharpness},
}};

enum Flag : unsigned { Least_Sharp = 1, Darkest = 2, Brightest = 4, Lowest_Contrast = 8 };

// The shortest text that reads back as the same double: the figures as the CSV has them.
std::string Exact(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc{} || !std::isfinite(value)) return {};
    return std::string(buffer, result.ptr);
}

// A coordinate in a plot: two decimals are finer than any screen shows them.
std::string Coordinate(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc{}) return "0";
    return std::string(buffer, result.ptr);
}

// Whether a valid UTF-8 sequence of `length` bytes starts at `at` (no overlong form, no
// surrogate, nothing beyond U+10FFFF), as the program decodes names.
std::size_t Sequence_Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(k) & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// A name split into its readable text, its control characters (valid UTF-8, but nothing to
// see: U+0000-U+001F, U+007F-U+009F) and the bytes that are no UTF-8: each piece to `text`,
// `control` (with its code point) or `byte`.
template <class Text, class Control, class Byte>
void Split_Name(std::string_view name, Text text, Control control, Byte byte) {
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t length = Sequence_Length(name, at);
        const auto lead = static_cast<unsigned char>(name[at]);
        if (length == 0) {
            byte(lead);
            at += 1;
        } else if (lead < 0x20 || lead == 0x7F) {
            control(std::uint32_t(lead));
            at += 1;
        } else if (lead == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0) {
            control(std::uint32_t(static_cast<unsigned char>(name[at + 1])));
            at += 2;
        } else {
            text(name.substr(at, length));
            at += length;
        }
    }
}

std::string Byte_Escape(unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
}

// A control character as the text shows it: "\x09" for one of ASCII's, "\u0085" beyond, so
// that it is never read as a byte that is no UTF-8.
std::string Control_Escape(std::uint32_t code) {
    static const char digits[] = "0123456789ABCDEF";
    if (code < 0x80) return Byte_Escape(static_cast<unsigned char>(code));
    return std::string("\\u00") + digits[code >> 4] + digits[code & 0xF];
}

std::string Percent_Encoded(std::string_view bytes, bool keep_colon) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/' || (keep_colon && byte == ':');
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

std::string Thumbnail_File(const std::string& folder, std::size_t index) {
    std::string number = std::to_string(index + 1);
    if (number.size() < 6) number.insert(0, 6 - number.size(), '0');
    return folder + '/' + number + ".jpg";
}

std::string Base_Name(const std::string& path) {
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\"
#else
        "/"
#endif
    );
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string Thumbnail_Folder(const std::string& page_path) {
    std::string folder = page_path;
    const std::string base = Base_Name(page_path);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) folder.erase(folder.size() - (base.size() - dot));
    return folder + "_files";
}

namespace detail {

std::string Html_Escaped(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Name_Html(std::string_view native_name) {
    std::string out;
    Split_Name(
        native_name, [&](std::string_view text) { out += Html_Escaped(text); },
        [&](std::uint32_t code) {
            out += "<span class=\"byte\" title=\"управляющий символ\">" + Control_Escape(code) +
                   "</span>";
        },
        [&](unsigned char byte) {
            out += "<span class=\"byte\" title=\"байт вне UTF-8\">" + Byte_Escape(byte) + "</span>";
        });
    return out;
}

std::string Name_Text(std::string_view native_name) {
    std::string out;
    Split_Name(
        native_name, [&](std::string_view text) { out += text; },
        [&](std::uint32_t code) { out += Control_Escape(code); },
        [&](unsigned char byte) { out += Byte_Escape(byte); });
    return out;
}

std::string File_Url(std::string_view native_name, std::string_view working_folder) {
    std::string path(native_name);
    if (!platform::Is_Absolute_Name(path)) {
        std::string folder(working_folder);
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
        path = folder + path;
    }
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
    // A share (//server/share/...) keeps its server as the address's host.
    if (path.starts_with("//")) return "file:" + Percent_Encoded(path, true);
    return "file:///" + Percent_Encoded(path, true);
#else
    return "file://" + Percent_Encoded(path, true);
#endif
}

std::string Relative_Url(std::string_view native_name) {
    std::string path(native_name);
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    // A colon in the first segment would read as a scheme.
    return Percent_Encoded(path, false);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return values[middle - 1] / 2 + values[middle] / 2;
}

std::vector<unsigned> Flags(const std::vector<Row>& rows) {
    std::vector<unsigned> flags(rows.size(), 0);
    std::vector<std::size_t> measured;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].measured) measured.push_back(i);
    const std::size_t count = measured.size() * 5 / 100;
    if (count == 0) return flags;
    // A picture stands out when it and every picture as low (or as high) fit in the 5 %: only
    // values strictly beyond the first value past the 5 % are flagged. Pictures of the same
    // value are flagged all or none, whatever their order, so a set of equal pictures has
    // none flagged and the flagged are never more than the 5 %.
    const auto flag = [&](double analysis::Measures::*field, bool lowest, unsigned bit) {
        std::vector<double> values;
        values.reserve(measured.size());
        for (const std::size_t i : measured)
            if (!std::isnan(rows[i].measures.*field)) values.push_back(rows[i].measures.*field);
        if (values.size() <= count) return;
        const auto beyond = [&](double x, double y) { return lowest ? x < y : x > y; };
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(count), values.end(),
                         beyond);
        const double cut_off = values[count];
        for (const std::size_t i : measured)
            if (beyond(rows[i].measures.*field, cut_off)) flags[i] |= bit;
    };
    flag(&analysis::Measures::Sharpness, true, Least_Sharp);
    flag(&analysis::Measures::Brightness, true, Darkest);
    flag(&analysis::Measures::Brightness, false, Brightest);
    flag(&analysis::Measures::Contrast, true, Lowest_Contrast);
    return flags;
}

std::string Content_Security_Policy() {
    // Nothing but the page's own script and style, its thumbnails inside it or in its folder
    // beside it; no connection, no form, no frame, no other base for its addresses.
    return std::string("default-src 'none'; script-src '") + Page_Script_Hash +
           "'; style-src '" + Page_Style_Hash +
           "'; img-src data: 'self'; base-uri 'none'; form-action 'none'";
}

namespace {

struct Figures {
    double minimum = 0, median = 0, maximum = 0;
};

// A histogram of one measure over the range the set spans, in 20 bins.
std::string Histogram_Svg(const std::vector<double>& values, const Measure_Column& column,
                          const std::string& separator) {
    constexpr int Bins = 20;
    constexpr double Width = 240, Left = 6, Bottom = 88, Top = 14;
    const double lo = *std::min_element(values.begin(), values.end());
    const double hi = *std::max_element(values.begin(), values.end());
    std::array<std::size_t, Bins> counts{};
    for (const double v : values) {
        int bin = hi > lo ? int((v - lo) / (hi - lo) * Bins) : 0;
        counts[std::size_t(std::clamp(bin, 0, Bins - 1))] += 1;
    }
    const std::size_t most = *std::max_element(counts.begin(), counts.end());
    const double bar = (Width - 2 * Left) / Bins;
    std::string svg = std::string("<svg viewBox=\"0 0 240 100\" role=\"img\" aria-label=\"") +
                      "Гистограмма: " + column.title + "\"><g class=\"bins\">";
    for (int b = 0; b < Bins; ++b) {
        const std::size_t n = counts[std::size_t(b)];
        if (n == 0) continue;
        const double height = (Bottom - Top) * double(n) / double(most);
        const double from = lo + (hi - lo) * b / Bins, to = lo + (hi - lo) * (b + 1) / Bins;
        svg += "<rect x=\"" + Coordinate(Left + bar * b) + "\" y=\"" + Coordinate(Bottom - height) +
               "\" width=\"" + Coordinate(bar - 1) + "\" height=\"" + Coordinate(height) +
               "\"><title>" + analysis::Format_Percent(from, separator) + "–" +
               analysis::Format_Percent(to, separator) + " %: " + std::to_string(n) +
               "</title></rect>";
    }
    svg += "</g><path class=\"axis\" d=\"M6 88.5H234\"/>";
    svg += "<text x=\"6\" y=\"99\">" + analysis::Format_Percent(lo, separator) + "</text>";
    svg += "<text x=\"234\" y=\"99\" text-anchor=\"end\">" + analysis::Format_Percent(hi, separator) +
           "</text>";
    svg += "<text x=\"234\" y=\"10\" text-anchor=\"end\">" + std::to_string(most) + "</text></svg>";
    return svg;
}

// Brightness across, contrast up, both from 0 to 100 %; each point a link to its row.
std::string Scatter_Svg(const std::vector<Row>& rows, const std::string& separator) {
    constexpr double Left = 30, Top = 10, Side = 260;
    std::string svg =
        "<svg id=\"scatter\" viewBox=\"0 0 300 300\" role=\"img\" "
        "aria-label=\"Яркость и контрастность\"><path class=\"axis\" d=\"M30 10V270H290\"/>";
    for (int tick = 0; tick <= 100; tick += 25) {
        const std::string across = Coordinate(Left + Side * tick / 100);
        const std::string up = Coordinate(Top + Side - Side * tick / 100);
        svg += "<text x=\"" + across + "\" y=\"282\" text-anchor=\"middle\">" +
               std::to_string(tick) + "</text>";
        svg += "<text x=\"26\" y=\"" + up + "\" text-anchor=\"end\" dy=\"3\">" +
               std::to_string(tick) + "</text>";
    }
    svg += "<text x=\"160\" y=\"296\" text-anchor=\"middle\">Яркость, %</text>"
           "<text x=\"8\" y=\"140\" text-anchor=\"middle\" transform=\"rotate(-90 8 140)\">"
           "Контрастность, %</text><g class=\"points\">";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (!row.measured) continue;
        const double x = std::clamp(row.measures.Brightness, 0.0, 100.0);
        const double y = std::clamp(row.measures.Contrast, 0.0, 100.0);
        svg += "<a href=\"#r" + std::to_string(i + 1) + "\"><circle cx=\"" +
               Coordinate(Left + Side * x / 100) + "\" cy=\"" + Coordinate(Top + Side - Side * y / 100) +
               "\" r=\"3\"><title>" + Html_Escaped(Name_Text(row.path)) + " — яркость " +
               analysis::Format_Percent(row.measures.Brightness, separator) + " %, контрастность " +
               analysis::Format_Percent(row.measures.Contrast, separator) + " %</title></circle></a>";
    }
    return svg + "</g></svg>";
}

std::string Flag_Text(unsigned flags) {
    std::string text;
    const auto add = [&](unsigned bit, const char* label) {
        if ((flags & bit) == 0) return;
        if (!text.empty()) text += ", ";
        text += label;
    };
    add(Least_Sharp, "нерезкое");
    add(Darkest, "темное");
    add(Brightest, "светлое");
    add(Lowest_Contrast, "малоконтрастное");
    return text;
}

}  // namespace

void Write_Page(const std::vector<Row>& rows, const Page_Options& options,
                const Thumbnail_Source& thumbnail, const std::function<void(std::string_view)>& sink) {
    const std::string& separator = options.decimal_separator;
    const auto percent = [&](double v) { return analysis::Format_Percent(v, separator); };
    std::size_t measured = 0;
    for (const Row& row : rows) measured += row.measured ? 1 : 0;
    const std::size_t failed = rows.size() - measured;
    const std::vector<unsigned> flags = Flags(rows);

    std::string head =
        "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
        Content_Security_Policy() +
        "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Измерения изображений</title>\n<style>" +
        std::string(Page_Style) + "</style>\n</head>\n<body>\n<h1>Измерения изображений</h1>\n";
    head += "<section id=\"summary\">\n<h2>Сводка</h2>\n<p id=\"counts\">Изображений: " +
            std::to_string(rows.size()) + "; измерено: " + std::to_string(measured) +
            "; с ошибкой: " + std::to_string(failed) + ".</p>\n";
    sink(head);

    if (measured > 0) {
        std::string summary =
            "<div class=\"wide\"><table class=\"figures\">\n<thead><tr><th scope=\"col\">Величина, "
            "%</th><th scope=\"col\">Минимум</th><th scope=\"col\">Медиана</th><th "
            "scope=\"col\">Максимум</th></tr></thead>\n<tbody>\n";
        std::string plots = "<div class=\"plots\">\n";
        for (const Measure_Column& column : Measure_Columns) {
            std::vector<double> values;
            values.reserve(measured);
            for (const Row& row : rows)
                if (row.measured) values.push_back(row.measures.*column.field);
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            summary += "<tr data-key=\"" + std::string(column.key) + "\"><th scope=\"row\">" +
                       column.title + "</th><td>" + percent(*lo) + "</td><td>" +
                       percent(Median(values)) + "</td><td>" + percent(*hi) + "</td></tr>\n";
            plots += "<figure><figcaption>" + std::string(column.title) + ", %</figcaption>" +
                     Histogram_Svg(values, column, separator) + "</figure>\n";
        }
        summary += "</tbody></table></div>\n";
        plots += "<figure class=\"scatter\"><figcaption>Яркость и контрастность</figcaption>" +
                 Scatter_Svg(rows, separator) + "</figure>\n</div>\n";
        const std::size_t flagged = measured * 5 / 100;
        summary += flagged > 0
                       ? "<p>Отмечены 5 %: до " + std::to_string(flagged) +
                             " наименее резких, столько же самых темных, самых светлых и наименее "
                             "контрастных; изображения с равными значениями отмечены все или ни "
                             "одно.</p>\n"
                       : std::string("<p>Отметки 5 % — от 20 измеренных изображений.</p>\n");
        sink(summary);
        sink(plots);
    }

    std::string table =
        "</section>\n<section id=\"list\">\n<h2>Изображения</h2>\n"
        "<p id=\"tools\" hidden><label>Имя содержит: <input id=\"filter\" type=\"search\" "
        "autocomplete=\"off\"></label><output id=\"shown\" for=\"filter\"></output></p>\n"
        "<div class=\"wide\"><table id=\"pictures\" class=\"list\">\n<thead><tr>"
        "<th scope=\"col\" data-key=\"index\">№</th><th scope=\"col\">Миниатюра</th>"
        "<th scope=\"col\" data-key=\"name\">Имя</th><th scope=\"col\" data-key=\"size\">Размер</th>";
    for (const Measure_Column& column : Measure_Columns)
        table += "<th scope=\"col\" data-key=\"" + std::string(column.key) + "\">" + column.title + "</th>";
    table += "<th scope=\"col\">Отметки</th></tr></thead>\n<tbody>\n";
    sink(table);

    const std::string working_folder = options.working_folder;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string number = std::to_string(i + 1);
        const std::string name_text = Html_Escaped(Name_Text(row.path));
        std::string line = "<tr id=\"r" + number + "\" data-index=\"" + number + "\" data-name=\"" +
                           name_text + "\"";
        if (row.measured) {
            line += " data-size=\"" + std::to_string(row.width * row.height) + "\"";
            for (const Measure_Column& column : Measure_Columns)
                line += " data-" + std::string(column.key) + "=\"" + Exact(row.measures.*column.field) + "\"";
        }
        if (flags[i] != 0) line += " class=\"flagged\"";
        if (!row.measured) line += " class=\"failed\"";
        line += "><td class=\"n\">" + number + "</td><td class=\"t\">";
        const std::string source = row.measured ? thumbnail(i) : std::string();
        if (!source.empty()) {
            const Thumbnail_Size size = Fitted_Size(row.width, row.height);
            line += "<img src=\"" + Html_Escaped(source) + "\" width=\"" + std::to_string(size.width) +
                    "\" height=\"" + std::to_string(size.height) +
                    "\" alt=\"\" loading=\"lazy\" decoding=\"async\">";
        }
        line += "</td><td class=\"name\"><a href=\"" + Html_Escaped(File_Url(row.path, working_folder)) +
                "\"><bdi>" + Name_Html(row.path) + "</bdi></a></td>";
        if (row.measured) {
            line += "<td class=\"size\">" + std::to_string(row.width) + " × " + std::to_string(row.height) + "</td>";
            for (const Measure_Column& column : Measure_Columns) {
                const double value = row.measures.*column.field;
                // The bar, in whole percents: a class of the page's style for each (an element's
                // own style would need the policy to allow any style).
                const long width = std::lround(std::clamp(value, 0.0, 100.0));
                line += "<td class=\"m w" + std::to_string(width) + "\">" + percent(value) + "</td>";
            }
            line += "<td class=\"flags\">" + Flag_Text(flags[i]) + "</td>";
        } else {
            line += "<td class=\"error\" colspan=\"8\">" + std::to_string(row.error_number) + " " +
                    Html_Escaped(Valid_Utf8(row.error_description)) + "</td>";
        }
        line += "</tr>\n";
        sink(line);
    }
    sink(std::string("</tbody>\n</table></div>\n</section>\n<script>") + Page_Script +
         "</script>\n</body>\n</html>\n");
}

}  // namespace detail

namespace {

// The marker of a thumbnails' folder this program made: only such a folder is ever replaced.
constexpr char Folder_Marker[] = ".miravel-report";

// The first of name, name + "-2", name + "-3"... that is free (before its last dot for a file
// name with an ending: "report.html.part", "report.html.part-2").
std::string Free_Name(const std::string& name, int attempt) {
    return attempt == 1 ? name : name + '-' + std::to_string(attempt);
}

bool Is_Thumbnail_Name(const std::string& name) {
    if (name.size() < 10 || !name.ends_with(".jpg")) return false;
    return std::all_of(name.begin(), name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

// Removes a folder this program made for thumbnails: its thumbnails and its marker, then the
// folder if nothing else is in it. False when it is not such a folder or is not empty then.
bool Remove_Own_Folder(const std::string& folder) {
    if (platform::Kind_Of(folder + '/' + Folder_Marker) != platform::Name_Kind::File) return false;
    try {
        for (const std::string& name : platform::Regular_Files(folder, Is_Thumbnail_Name))
            platform::Remove_File(folder + '/' + name);
    } catch (const Miravel_Error&) {
        return false;
    }
    platform::Remove_File(folder + '/' + Folder_Marker);
    return platform::Remove_Empty_Folder(folder);
}

}  // namespace

struct Report_Writer::State {
    std::string page_path;  // links resolved: the page is written where a link leads
    Page_Options options;
    std::string part;    // the page's file beside it, new
    std::string folder;  // the run's own folder for thumbnails, made when the first comes
    std::vector<Row> rows;
    std::vector<std::size_t> keys;  // by row: the key of its thumbnail
    std::mutex mutex;               // guards what follows
    bool folder_made = false;
    std::vector<char> stored;  // by key: the thumbnail's file is written
    int failure = 0;           // the first thumbnail that could not be written
    bool finished = false;
    bool abandoned = false;
    std::unique_ptr<platform::Output_File> page;

    void Remove_Thumbnails() {
        if (!folder_made) return;
        for (std::size_t key = 0; key < stored.size(); ++key)
            if (stored[key]) platform::Remove_File(Thumbnail_File(folder, key));
        stored.clear();
        platform::Remove_File(folder + '/' + Folder_Marker);
        platform::Remove_Empty_Folder(folder);
        folder_made = false;
    }
    void Remove_All() {
        Remove_Thumbnails();
        page.reset();
        platform::Remove_File(part);
    }
    // The run's own folder, new beside the page: FILE_files.part (-2, -3... when taken).
    void Make_Folder() {
        const std::string base = Thumbnail_Folder(page_path) + ".part";
        for (int attempt = 1; attempt <= 1000; ++attempt) {
            const std::string name = Free_Name(base, attempt);
            if (!platform::Make_New_Folder(name)) continue;
            folder = name;
            folder_made = true;
            platform::Output_File marker(folder + '/' + Folder_Marker, true);
            marker.Close();
            return;
        }
        throw Miravel_Error(Err_Path_File_Access);
    }
};

Report_Writer::Report_Writer(std::string page_path, Page_Options options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.page_path = platform::Final_Name(page_path);
    s.options = std::move(options);
    // Only a regular file is ever replaced by the page: never a device, a FIFO or a folder.
    const platform::Name_Kind kind = platform::Kind_Of(s.page_path);
    if (kind != platform::Name_Kind::Nothing && kind != platform::Name_Kind::File)
        throw Miravel_Error(Err_Path_File_Access);
    // Opened at once and new (never a file that was there), so a page that cannot be written
    // is told before any work is done.
    for (int attempt = 1; attempt <= 1000 && !s.page; ++attempt) {
        const std::string name = Free_Name(s.page_path + ".part", attempt);
        if (platform::Kind_Of(name) != platform::Name_Kind::Nothing) continue;
        s.page = std::make_unique<platform::Output_File>(name, true);
        s.part = name;
    }
    if (!s.page) throw Miravel_Error(Err_Path_File_Access);
}

Report_Writer::~Report_Writer() {
    if (!state_->finished && !state_->abandoned) state_->Remove_All();
}

void Report_Writer::Abandon() {
    State& s = *state_;
    const std::lock_guard lock(s.mutex);
    if (s.finished || s.abandoned) return;
    s.abandoned = true;
    s.Remove_All();
}

void Report_Writer::Store_Thumbnail(std::size_t key, std::string_view jpeg) {
    if (jpeg.empty()) return;
    State& s = *state_;
    // Under the lock, writes included (a few kilobytes each), so that nothing is written once
    // the page is given up.
    const std::lock_guard lock(s.mutex);
    if (s.abandoned || s.finished) return;
    if (!s.folder_made) {
        try {
            s.Make_Folder();
        } catch (const Miravel_Error& e) {
            if (s.failure == 0) s.failure = e.number();
            return;
        }
    }
    if (s.stored.size() <= key) s.stored.resize(key + 1, 0);
    try {
        platform::Output_File file(Thumbnail_File(s.folder, key));
        file.Write(jpeg);
        file.Close();
        s.stored[key] = 1;
    } catch (const Miravel_Error& e) {
        platform::Remove_File(Thumbnail_File(s.folder, key));
        if (s.failure == 0) s.failure = e.number();
    }
}

void Report_Writer::Add(Row row) { Add(std::move(row), state_->rows.size()); }

void Report_Writer::Add(Row row, std::size_t key) {
    state_->rows.push_back(std::move(row));
    state_->keys.push_back(key);
}

std::size_t Report_Writer::Rows() const { return state_->rows.size(); }

void Report_Writer::Finish() {
    State& s = *state_;
    const std::lock_guard lock(s.mutex);
    if (s.abandoned || s.finished) return;
    if (s.failure != 0) throw Miravel_Error(s.failure);
    // The page never takes the place of one of its own pictures (a name mistyped, a glob that
    // took the page's name in).
    const std::string target = platform::File_Version(s.page_path);
    if (!target.empty())
        for (const Row& row : s.rows)
            if (platform::File_Version(row.path) == target) throw Miravel_Error(Err_Path_File_Access);
    Page_Options options = s.options;
    if (options.working_folder.empty()) options.working_folder = platform::Working_Folder();
    const bool inside = s.rows.size() <= options.inline_limit;
    // Where the thumbnails will be: FILE_files, in place of an earlier report's folder of this
    // program, else the first free FILE_files-2, -3...
    std::string final_folder;
    if (!inside && s.folder_made) {
        const std::string wanted = Thumbnail_Folder(s.page_path);
        for (int attempt = 1; attempt <= 1000 && final_folder.empty(); ++attempt) {
            const std::string name = Free_Name(wanted, attempt);
            if (platform::Kind_Of(name) == platform::Name_Kind::Nothing || Remove_Own_Folder(name))
                final_folder = name;
        }
        if (final_folder.empty()) throw Miravel_Error(Err_Path_File_Access);
    }
    const std::string folder_address = detail::Relative_Url(Base_Name(final_folder));
    const detail::Thumbnail_Source source = [&](std::size_t index) -> std::string {
        const std::size_t key = s.keys[index];
        if (key >= s.stored.size() || !s.stored[key]) return {};
        const std::string file = Thumbnail_File(s.folder, key);
        if (!inside) return folder_address + '/' + detail::Relative_Url(Base_Name(file));
        // Read back one at a time: the page holds them, the run never all at once.
        std::string bytes;
        try {
            platform::Input_File input(file);
            char buffer[65536];
            while (const std::int64_t got = input.Read(buffer, sizeof buffer))
                bytes.append(buffer, std::size_t(got));
        } catch (const Miravel_Error&) {
            return {};
        }
        return "data:image/jpeg;base64," + Base64(bytes);
    };
    {
        platform::Output_File& page = *s.page;
        std::string pending;
        // Written in pieces of about 1 MB.
        detail::Write_Page(s.rows, options, source, [&](std::string_view piece) {
            pending += piece;
            if (pending.size() >= (1u << 20)) {
                page.Write(pending);
                pending.clear();
            }
        });
        page.Write(pending);
        page.Close();
        s.page.reset();
    }
    // The thumbnails in their place first, then the page that shows them.
    if (!final_folder.empty()) {
        platform::Rename_Over(s.folder, final_folder);
        s.folder = final_folder;
    }
    platform::Rename_Over(s.part, s.page_path);
    s.finished = true;
    if (inside) s.Remove_Thumbnails();
}

}  // namespace miravel::report
