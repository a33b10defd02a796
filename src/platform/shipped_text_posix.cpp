/*
 * Decodes the bytes as UTF-8; malformed sequences become replacement characters.
 */
#include "platform/shipped_text.h"

namespace miravel::platform {

QString From_Shipped_Text(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

}  // namespace miravel::platform
