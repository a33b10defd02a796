#include "settings/ini_functions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <optional>

#include "common/errors.h"
#include "common/local_text.h"
#include "platform/settings_file.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace miravel {

QString INI_Functions::Settings_Path;

namespace {

// Far beyond any settings file the program writes; a bigger one is not taken into memory.
constexpr qint64 Largest_Settings_File = 64 * 1024 * 1024;

// The file's bytes when it is a regular file (or a link to one) that can be read; nothing
// otherwise. A FIFO or a device in its place must never block the program.
std::optional<QByteArray> Read_Regular_File(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
    QFile file;
#ifdef Q_OS_UNIX
    // Checked again on the open handle: the path may have been swapped since the look above.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
#endif
    if (file.size() > Largest_Settings_File) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// How a settings file spells its text: in the system code page, or in Unicode behind a
// byte-order mark (the form the system's profile functions read as Unicode); and whether its
// lines end with a lone CR. The file is worked on as LF-ended lines in the code page, or in
// UTF-8 for the Unicode forms, and written back in the form it had.
struct Text_Form {
    enum Encoding { Code_Page, Utf8_Bom, Utf16_Le, Utf16_Be } encoding = Code_Page;
    bool cr_only = false;
    bool Unicode() const { return encoding != Code_Page; }
};

struct Ini_Text {
    Text_Form form;
    QByteArray bytes;
};

Ini_Text Decoded(const QByteArray& raw) {
    Ini_Text text;
    auto utf16 = [&](QStringConverter::Encoding encoding) {
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        return QString(decoder(QByteArrayView(raw).sliced(2))).toUtf8();
    };
    if (raw.startsWith("\xEF\xBB\xBF")) {
        text.form.encoding = Text_Form::Utf8_Bom;
        text.bytes = raw.sliced(3);
    } else if (raw.startsWith("\xFF\xFE")) {
        text.form.encoding = Text_Form::Utf16_Le;
        text.bytes = utf16(QStringConverter::Utf16LE);
    } else if (raw.startsWith("\xFE\xFF")) {
        text.form.encoding = Text_Form::Utf16_Be;
        text.bytes = utf16(QStringConverter::Utf16BE);
    } else {
        text.bytes = raw;
    }
    if (text.bytes.contains('\r') && !text.bytes.contains('\n')) {
        text.form.cr_only = true;
        text.bytes.replace('\r', '\n');
    }
    return text;
}

QByteArray Encoded(const Ini_Text& text) {
    QByteArray bytes = text.bytes;
    if (text.form.cr_only) bytes.replace('\n', '\r');
    auto utf16 = [&](QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder(QString::fromUtf8(bytes)));
    };
    switch (text.form.encoding) {
        case Text_Form::Utf8_Bom:
            return "\xEF\xBB\xBF" + bytes;
        case Text_Form::Utf16_Le:
            return utf16(QStringConverter::Utf16LE);
        case Text_Form::Utf16_Be:
            return utf16(QStringConverter::Utf16BE);
        case Text_Form::Code_Page:
            break;
    }
    return bytes;
}

QString To_Text(QByteArrayView bytes, const Text_Form& form) {
    return form.Unicode() ? QString::fromUtf8(bytes) : From_Code_Page(bytes.toByteArray());
}

QByteArray From_Text(const QString& text, const Text_Form& form) {
    return form.Unicode() ? text.toUtf8() : To_Code_Page(text);
}

bool Same_Name(QByteArrayView raw, const QString& wanted, const Text_Form& form) {
    return To_Text(raw, form).compare(wanted, Qt::CaseInsensitive) == 0;
}

bool Is_Quote(char c) { return c == '"' || c == '\''; }

// A value as the private-profile functions give it: spaces around it removed, then one pair
// of matching surrounding quotes taken off.
QByteArrayView Unquoted(QByteArrayView value) {
    value = value.trimmed();
    if (value.size() >= 2 && Is_Quote(value.front()) && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value;
}

// Where a section and a key are in the file's bytes.
struct Place {
    bool section_found = false;
    // The key's line [key_begin, key_end) without its line end, and its '=' (-1 when the
    // line has none); key_begin is -1 when the key is missing.
    qsizetype key_begin = -1;
    qsizetype key_end = -1;
    qsizetype equals = -1;
    // Where a new key of the section goes: after the section's last non-blank line.
    qsizetype insert_at = -1;
    // That line has no line end (it is the file's last line).
    bool insert_needs_line_end = false;
};

// The first section named `section` and the first line of `key` inside it. Lines end with
// LF; a CR before it belongs to the line end.
Place Find(const QByteArray& bytes, const QString& section, const QString& key,
           const Text_Form& form) {
    Place place;
    bool inside = false;
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', begin);
        const qsizetype next = lf < 0 ? bytes.size() : lf + 1;
        qsizetype end = lf < 0 ? bytes.size() : lf;
        if (end > begin && bytes[end - 1] == '\r') --end;
        const QByteArrayView line = QByteArrayView(bytes).sliced(begin, end - begin);
        const QByteArrayView text = line.trimmed();

        if (text.startsWith('[')) {
            // The first matching section ends at the next section line.
            if (inside) break;
            qsizetype close = text.indexOf(']');
            if (close < 0) close = text.size();
            if (Same_Name(text.sliced(1, close - 1).trimmed(), section, form)) {
                inside = true;
                place.section_found = true;
                place.insert_at = next;
                place.insert_needs_line_end = lf < 0;
            }
        } else if (inside && !text.isEmpty()) {
            place.insert_at = next;
            place.insert_needs_line_end = lf < 0;
            if (!text.startsWith(';')) {
                const qsizetype equals = line.indexOf('=');
                const QByteArrayView name = equals < 0 ? text : line.first(equals).trimmed();
                if (Same_Name(name, key, form)) {
                    place.key_begin = begin;
                    place.key_end = end;
                    place.equals = equals < 0 ? -1 : begin + equals;
                    break;
                }
            }
        }
        begin = next;
    }
    return place;
}

// A text the file can hold on one line and give back unchanged.
bool Fits_On_A_Line(const QString& text, const Text_Form& form) {
    if (text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0))) return false;
    return To_Text(From_Text(text, form), form) == text;
}

bool Writable_Name(const QString& name, const Text_Form& form) {
    return !name.isEmpty() && name.trimmed() == name && Fits_On_A_Line(name, form);
}

// The value as written after '=': quoted when reading would otherwise change it (spaces at
// its ends, or a surrounding pair of quotes of its own).
QByteArray Encoded_Value(const QString& value, const Text_Form& form) {
    const QByteArray bytes = From_Text(value, form);
    if (Unquoted(bytes) == QByteArrayView(bytes)) return bytes;
    return '"' + bytes + '"';
}

// The file's own line end, or the platform's for a file that has none yet.
QByteArray Line_End(const QByteArray& bytes) {
    const qsizetype lf = bytes.indexOf('\n');
    if (lf > 0 && bytes[lf - 1] == '\r') return QByteArrayLiteral("\r\n");
    if (lf >= 0) return QByteArrayLiteral("\n");
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

}  // namespace

QString Read_Ini(const QString& file, const QString& section, const QString& key) {
    const std::optional<QByteArray> raw = Read_Regular_File(file);
    if (!raw) return {};
    const Ini_Text text = Decoded(*raw);
    const Place place = Find(text.bytes, section, key, text.form);
    if (place.key_begin < 0 || place.equals < 0) return {};
    const QByteArrayView value =
        QByteArrayView(text.bytes).sliced(place.equals + 1, place.key_end - place.equals - 1);
    return To_Text(Unquoted(value), text.form);
}

void Write_Ini(const QString& file, const QString& section, const QString& key,
               const QString& value) {
    if (file.isEmpty()) return;
    // Never through a link, never over a read-only file: only a regular file of its own that
    // may be written is replaced. A folder, a FIFO or a dangling link stays as it is, and a
    // file that cannot be read is not overwritten with less than it held.
    if (!platform::May_Replace_Settings_File(file)) return;
    const QFileInfo info(file);
    Ini_Text text;
    if (info.exists()) {
        const std::optional<QByteArray> old = Read_Regular_File(file);
        if (!old) return;
        text = Decoded(*old);
    }
    auto fits = [&](const Text_Form& form) {
        return Writable_Name(section, form) && Writable_Name(key, form) && Fits_On_A_Line(value, form);
    };
    // What the code page cannot hold (a folder's name in another script) turns the file into
    // UTF-16 behind its byte-order mark, the Unicode form the system's profile functions read,
    // rather than losing the value.
    if (!text.form.Unicode() && !fits(text.form)) {
        Text_Form unicode = text.form;
        unicode.encoding = Text_Form::Utf16_Le;
        if (fits(unicode)) {
            text.bytes = From_Code_Page(text.bytes).toUtf8();
            text.form = unicode;
        }
    }
    const Text_Form& form = text.form;
    if (!fits(form) || section.contains(u']') || key.contains(u'=') || key.startsWith(u'[') ||
        key.startsWith(u';'))
        return;

    QByteArray& bytes = text.bytes;
    const QByteArray line_end = Line_End(bytes);
    const QByteArray entry = From_Text(key, form) + '=' + Encoded_Value(value, form);
    const Place place = Find(bytes, section, key, form);
    if (place.key_begin >= 0) {
        if (place.equals >= 0) {
            // The name as the file spells it and the spaces after '=' stay; only the value
            // changes.
            qsizetype start = place.equals + 1;
            while (start < place.key_end && (bytes[start] == ' ' || bytes[start] == '\t')) ++start;
            bytes.replace(start, place.key_end - start, Encoded_Value(value, form));
        } else {
            bytes.replace(place.key_begin, place.key_end - place.key_begin, entry);
        }
    } else if (place.section_found) {
        QByteArray added = entry + line_end;
        if (place.insert_needs_line_end) added.prepend(line_end);
        bytes.insert(place.insert_at, added);
    } else {
        if (!bytes.isEmpty() && !bytes.endsWith('\n')) bytes += line_end;
        bytes += '[' + From_Text(section, form) + ']' + line_end + entry + line_end;
    }
    const QByteArray out_bytes = Encoded(text);

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    // The new file takes the old one's owner, group and mode before it replaces it.
    if (info.exists() && !platform::Take_Owner_And_Mode(file, out)) {
        out.cancelWriting();
        return;
    }
    // The data must reach the file before it replaces the old one: on a full disk the flush is
    // what fails, and committing then would put a cut file in place of a whole one.
    if (out.write(out_bytes) != out_bytes.size() || !out.flush()) {
        out.cancelWriting();
        return;
    }
    out.commit();
}

std::int16_t Integer_Value(const QString& text, std::source_location where) {
    const QString number = text.trimmed();
    const QChar locale_point = QLocale::system().decimalPoint().size() == 1
                                   ? QLocale::system().decimalPoint().front()
                                   : QChar(u'.');
    auto is_digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype k = 0;
    bool negative = false;
    if (k < number.size() && (number[k] == u'+' || number[k] == u'-')) {
        negative = number[k] == u'-';
        ++k;
    }
    // The digits without leading zeros, and the power of ten of the last of them.
    QString digits;
    long long scale = 0;
    bool any_digit = false;
    for (; k < number.size() && is_digit(number[k]); ++k) {
        any_digit = true;
        if (!digits.isEmpty() || number[k] != u'0') digits += number[k];
    }
    if (k < number.size() && (number[k] == u'.' || number[k] == locale_point)) {
        for (++k; k < number.size() && is_digit(number[k]); ++k) {
            any_digit = true;
            if (!digits.isEmpty() || number[k] != u'0') digits += number[k];
            --scale;
        }
    }
    if (!any_digit) throw Miravel_Error(Err_Type_Mismatch, where);
    if (k < number.size() && (number[k] == u'e' || number[k] == u'E')) {
        ++k;
        bool exponent_negative = false;
        if (k < number.size() && (number[k] == u'+' || number[k] == u'-')) {
            exponent_negative = number[k] == u'-';
            ++k;
        }
        if (k == number.size() || !is_digit(number[k]))
            throw Miravel_Error(Err_Type_Mismatch, where);
        long long exponent = 0;
        for (; k < number.size() && is_digit(number[k]); ++k) {
            // Far beyond any digit count: a longer exponent changes nothing but its size.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[k].unicode() - u'0');
        }
        scale += exponent_negative ? -exponent : exponent;
    }
    if (k != number.size()) throw Miravel_Error(Err_Type_Mismatch, where);

    // The value is digits x 10^scale; its whole part and the rounding of the rest are taken
    // on the decimal digits, so that no binary fraction can tip a half.
    const long long whole_digits = digits.isEmpty() ? 0 : qsizetype(digits.size()) + scale;
    if (whole_digits > 5) throw Miravel_Error(Err_Overflow, where);
    long magnitude = 0;
    for (long long d = 0; d < whole_digits; ++d)
        magnitude =
            magnitude * 10 + (d < digits.size() ? digits[qsizetype(d)].unicode() - u'0' : 0);
    // The fraction: its digits start at index whole_digits (negative: zeros come first).
    if (whole_digits >= 0 && whole_digits < digits.size()) {
        const int first = digits[qsizetype(whole_digits)].unicode() - u'0';
        bool rest_nonzero = false;
        for (qsizetype d = qsizetype(whole_digits) + 1; d < digits.size(); ++d)
            rest_nonzero = rest_nonzero || digits[d] != u'0';
        // Half to even: exactly one half goes to the even neighbour.
        if (first > 5 || (first == 5 && (rest_nonzero || magnitude % 2 == 1))) ++magnitude;
    }
    const long value = negative ? -magnitude : magnitude;
    if (value < -32768 || value > 32767) throw Miravel_Error(Err_Overflow, where);
    return static_cast<std::int16_t>(value);
}

}  // namespace miravel
