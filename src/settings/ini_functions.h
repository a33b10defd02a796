#pragma once
// INI_Functions: the settings file's reader and writer, and the settings' loading and saving.
//
// The file keeps the private-profile text form: "[Section]" lines, then "name=value" lines.
// Section and key names match without regard to letter case; the first matching section and,
// inside it, the first matching key win. Names and values are read with the spaces around them
// removed and a surrounding pair of matching quotes ('...' or "...") taken off. Lines whose
// first visible character is ';' are comments. A write replaces the key's line in place and
// keeps every other line byte for byte; the whole file is replaced atomically.

#include <QString>
#include <array>
#include <cstdint>
#include <source_location>

namespace miravel {

class Main_Form;

struct INI_Functions {
    /// The settings file: the program's folder & "/Settings.ini"; set at start-up.
    static QString Settings_Path;
};

/// The key's whole value, or "" when the file, the section or the key is missing. Only a
/// regular file (or a link to one) of at most 64 MiB is read; anything else reads as missing.
/// The file may be in the code page or in Unicode behind a byte-order mark (UTF-8, UTF-16),
/// with LF, CR LF or CR line ends; it is written back in the form it had.
QString Read_Ini(const QString& file, const QString& section, const QString& key);
/// Writes or replaces the key, creating the file and the section when needed. Failures are
/// silent. Only a regular file that may be written is replaced, never a link or a read-only
/// file; the replacement keeps the file's owner, group and mode. A name or value that could not be
/// read back as written (a line break, a NUL) is not written: the previous value stays. One that
/// the code page cannot hold turns a file in the code page into UTF-16 with a byte-order mark.
void Write_Ini(const QString& file, const QString& section, const QString& key,
               const QString& value);

/// A settings value as a 16-bit integer: a decimal number with an optional sign, a fraction
/// (after "." or the locale's decimal point) and an exponent, spaces around allowed, rounded
/// half to even. Anything else (also an empty text) throws the type mismatch (13); a number
/// that rounds outside -32768..32767 throws the overflow (6). Errors name the caller's line.
std::int16_t Integer_Value(const QString& text,
                           std::source_location where = std::source_location::current());

/// What loading the settings took from the file: saving writes back over a key that loading
/// never reached only when the user has changed its setting.
struct Loaded_Settings {
    QString source;                 // the file read; empty when there was none
    int count = 0;                  // the keys applied, in the file's order
    std::array<QString, 4> values;  // the four values as the window held them after loading
};

/// Mode 0 loads the four settings into the window, mode 1 saves them; other modes do nothing.
/// Loading reads the program folder's file while the settings file does not exist yet.
void Settings(std::int16_t mode, Main_Form& form);

}  // namespace miravel
