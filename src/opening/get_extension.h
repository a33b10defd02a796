#pragma once

#include <string_view>

namespace miravel {

/// True when the name ends in ".jpg", ".jpeg", ".bmp" or ".gif", in any letter case (as Qt
/// puts letters in upper case: a dotless "ı" counts as "i").
bool Get_Extension(std::u16string_view Filename);

/// The same for a name in Qt's text (the window's code).
template <class Text>
    requires requires(const Text& text) {
        text.utf16();
        text.size();
    }
bool Get_Extension(const Text& Filename) {
    return Get_Extension(std::u16string_view(reinterpret_cast<const char16_t*>(Filename.utf16()),
                                             std::size_t(Filename.size())));
}

}  // namespace miravel
