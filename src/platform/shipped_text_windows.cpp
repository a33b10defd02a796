/*
 * Converts shipped bytes straight into the buffer of a string sized beforehand.
 */
#include <windows.h>

#include "platform/shipped_text.h"

namespace miravel::platform {

namespace {
constexpr UINT Shipped_Code_Page = 1251;
}

QString From_Shipped_Text(QByteArrayView bytes) {
    // MultiByteToWideChar treats a zero length as an error, so empty input ends here.
    if (bytes.isEmpty()) return {};
    // Every byte of Windows-1251 is one UTF-16 unit.
    QString text(bytes.size(), Qt::Uninitialized);
    const int length = ::MultiByteToWideChar(Shipped_Code_Page, 0, bytes.data(), int(bytes.size()),
                                             reinterpret_cast<wchar_t*>(text.data()), int(text.size()));
    // A failed conversion returns 0, which leaves an empty string.
    text.truncate(length);
    return text;
}

}  // namespace miravel::platform
