#include "opening/get_extension.h"

#include <string>

namespace miravel {

bool Get_Extension(std::u16string_view Filename) {
    const std::size_t dot = Filename.rfind(u'.');
    if (dot == std::u16string_view::npos) return false;
    // The part after the last dot in upper case; only ASCII letters and the dotless i become
    // the letters looked for.
    std::string last;
    for (const char16_t c : Filename.substr(dot + 1)) {
        if (c >= u'a' && c <= u'z') last += char(c - u'a' + 'A');
        else if (c == u'\u0131') last += 'I';
        else if (c < 0x80) last += char(c);
        else return false;
    }
    return last == "JPG" || last == "JPEG" || last == "BMP" || last == "GIF";
}

}  // namespace miravel
