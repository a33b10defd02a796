/*
 * Converts text between UTF-8 and UTF-16, repairs malformed UTF-8, encodes bytes as Base64 and
 * folds case for comparison. The functions share no state and can be called in any order. Decoding
 * turns each bad byte into a replacement character instead of failing, and Valid_Utf8 builds on
 * that by decoding and encoding again. Case folding works unit by unit through a sorted table, so
 * its result is as long as its input.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>

namespace miravel {

namespace {

// One table entry. Folded searches Case_Folds by halves, so the entries must stay in ascending
// order of `from`.
struct Case_Fold {
    char32_t from;
    char32_t to;
};
#include "common/case_folds.inc"

constexpr char16_t Replacement = 0xFFFD;

// ASCII is settled without a search; a character that has no entry comes back unchanged.
char32_t Folded(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const auto* end = std::end(Case_Folds);
    const auto* found = std::lower_bound(std::begin(Case_Folds), end, c,
                                         [](const Case_Fold& f, char32_t v) { return f.from < v; });
    return found != end && found->from == c ? found->to : c;
}

bool Is_Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::u16string Utf16_Of(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields
    // two.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    // A leading byte order mark is dropped; one further on is kept as a character.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            out += char16_t(lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        // The smallest value that needs this sequence length. E0 80 80 decodes to 0, below 0x800,
        // and is refused as overlong.
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        }
        bool valid = extra > 0;
        for (int k = 1; valid && k <= extra; ++k) {
            if (i + std::size_t(k) >= n || !Is_Continuation(p[i + k])) valid = false;
            else c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Moving on by a single byte keeps good text after a broken sequence: E2 82 41 gives two
        // replacements, then "A".
        if (!valid || c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            // One replacement for the lead byte; what follows is looked at on its own.
            out += Replacement;
            ++i;
            continue;
        }
        i += std::size_t(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string Utf8_Of(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 3);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
            const char32_t low = units[i + 1];
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Valid_Utf8(std::string_view bytes) {
    // Plain ASCII, the usual case, is valid as it stands.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::string(bytes);
    // Utf16_Of writes surrogates only in whole pairs, so encoding its result gives well-formed
    // UTF-8.
    return Utf8_Of(Utf16_Of(bytes));
}

// Three bytes become four characters, the last group padded with "=". The single byte "M" makes
// the group 0x4D0000, whose first two sextets are 19 and 16: "TQ==".
std::string Base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        // Bytes past the end count as zero, so the shifts below are the same for a short group.
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < left ? static_cast<unsigned char>(bytes[at + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= left ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// Only the low half of a pair is replaced, which relies on a character and its fold having the
// same high half: with an entry from U+10400 to U+10428, D801 DC00 becomes D801 DC28.
std::u16string Case_Folded(std::u16string_view units) {
    std::u16string out(units);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xDC00 && unit < 0xE000 && i > 0 && units[i - 1] >= 0xD800 &&
            units[i - 1] < 0xDC00) {
            // The low half of a pair: the pair's character folded, its low half taken; the high
            // half stays as it was.
            const char32_t c =
                0x10000 + ((char32_t(units[i - 1]) - 0xD800) << 10) + (unit - 0xDC00);
            const char32_t folded = Folded(c);
            out[i] = folded >= 0x10000 ? char16_t(0xDC00 + ((folded - 0x10000) & 0x3FF))
                                       : char16_t(folded);
        } else {
            out[i] = char16_t(Folded(unit));
        }
    }
    return out;
}

}  // namespace miravel
