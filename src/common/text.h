#pragma once
// Text as UTF-8 bytes and UTF-16 code units, decoded, encoded and compared exactly as Qt does it,
// so that miravel-measure, which links no Qt, shows and sorts names as the window does.

#include <string>
#include <string_view>

namespace miravel {

/// The UTF-16 of UTF-8 bytes as Qt decodes them: a byte order mark at the start is dropped and
/// each byte of an invalid sequence (a stray or missing continuation byte, an overlong form, a
/// surrogate, beyond U+10FFFF) becomes U+FFFD.
std::u16string Utf16_Of(std::string_view utf8);

/// UTF-8 of UTF-16 code units; an unpaired surrogate is kept as its own three bytes (WTF-8).
std::string Utf8_Of(std::u16string_view units);

/// The bytes decoded and encoded again as Qt does: valid UTF-8 with every fault replaced.
std::string Valid_Utf8(std::string_view bytes);

/// The bytes in standard Base64 with its padding (RFC 4648, section 4).
std::string Base64(std::string_view bytes);

/// The code units with each character folded as Qt's case-insensitive comparison folds it: two
/// texts compare case-insensitively as their folded units compare.
std::u16string Case_Folded(std::u16string_view units);

}  // namespace miravel
