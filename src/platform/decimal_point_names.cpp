/*
 * Splits a locale name into language, script and territory, brings each to one letter case, and
 * looks the decimal point up in the included tables. The language's own point is the fallback;
 * rows for a territory or a script override it, the closest match first.
 */
#include <algorithm>
#include <cctype>

#include "platform/decimal_point.h"

namespace miravel::platform {

namespace {

struct Language_Point {
    const char* language;
    const char* point;
};
struct Territory_Point {
    const char* language;
    const char* territory;
    const char* point;
};
// An empty territory marks the row that stands for the script wherever no closer row decides.
struct Script_Point {
    const char* language;
    const char* script;
    const char* territory;
    const char* point;
};
#include "platform/locale_decimal_points.inc"

// The next part of a locale name, up to a separator.
std::string_view Next_Tag(std::string_view& rest, bool& separated) {
    // Without a separator `end` is npos and the whole rest is the tag. "ru_" gives "ru" with
    // `separated` true but nothing left, so callers test both.
    const std::size_t end = rest.find_first_of("_-.@");
    const std::string_view tag = rest.substr(0, end);
    separated = end != std::string_view::npos;
    rest = separated ? rest.substr(end + 1) : std::string_view{};
    return tag;
}

std::string Cased(std::string_view tag, bool upper_first, bool upper_rest) {
    std::string out(tag);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The character functions are undefined for negative values, which a plain char above 127
        // may be.
        const auto c = static_cast<unsigned char>(out[i]);
        out[i] = char((i == 0 ? upper_first : upper_rest) ? std::toupper(c) : std::tolower(c));
    }
    return out;
}

}  // namespace

std::string Decimal_Point_Of(std::string_view name) {
    // language[_Script][_TERRITORY], up to the first "." or "@" (what follows them names the
    // codeset and a modifier, or is taken for the territory when it follows the language).
    bool separated = false;
    const std::string language = Cased(Next_Tag(name, separated), false, false);
    // Ends "C", "POSIX" and an empty name here, before any lookup.
    if (language.size() != 2 && language.size() != 3) return ".";
    std::string script;
    std::string territory;
    if (separated && !name.empty()) {
        std::string_view tag = Next_Tag(name, separated);
        // Four letters can only be a script: "sr-Latn-RS" gives "sr", "Latn", "RS", while
        // "ru_RU.UTF-8" gives "ru", no script, "RU".
        if (tag.size() == 4) {
            script = Cased(tag, true, false);
            if (separated && !name.empty()) territory = Cased(Next_Tag(name, separated), true, true);
        } else {
            territory = Cased(tag, true, true);
        }
    }
    const auto language_entry =
        std::find_if(std::begin(Language_Points), std::end(Language_Points),
                     [&](const Language_Point& p) { return language == p.language; });
    const std::string usual = language_entry != std::end(Language_Points) ? language_entry->point : ".";
    std::string here = usual;
    for (const Territory_Point& p : Territory_Points)
        if (language == p.language && territory == p.territory) here = p.point;
    if (script.empty()) return here;
    for (const Script_Point& p : Script_Points)
        if (language == p.language && script == p.script && territory == p.territory) return p.point;
    // A territory that departs from its language's usual point outweighs the script's general row;
    // one that agrees with it leaves the choice to that row.
    if (here != usual) return here;
    for (const Script_Point& p : Script_Points)
        if (language == p.language && script == p.script && *p.territory == '\0') return p.point;
    return usual;
}

}  // namespace miravel::platform
