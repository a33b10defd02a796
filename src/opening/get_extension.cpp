#include "opening/get_extension.h"

#include <QStringList>

namespace miravel {

bool Get_Extension(const QString& Filename) {
    bool result = false;
    const QStringList parts = Filename.split(u'.');
    if (parts.size() > 1) {
        const QString last = parts.constLast().toUpper();
        result = last == u"JPG" || last == u"JPEG" || last == u"BMP" || last == u"GIF";
    }
    return result;
}

}  // namespace miravel
