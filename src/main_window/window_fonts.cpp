#include "main_window/window_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace miravel {

namespace {

// The faces nearest MS Sans Serif: its outline twin on Windows, wine's dialog font, then
// whatever sans-serif font the system has.
QStringList Sans_Serif_Stand_Ins() {
    return {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
            QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
            QStringLiteral("DejaVu Sans")};
}

}  // namespace

void Install_Font_Substitutes() {
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), Sans_Serif_Stand_Ins());
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
}

QFont Font_Or_Nearest(const QString& family, double points, QFont::StyleHint kind, bool bold) {
    QFont font(family);
    // MS Sans Serif is a font of fixed pixel sizes on Windows and under wine. Qt asks such a
    // font for a character height where its sizes are cell heights, and gets the next size
    // up (10 points for 8), whose captions no longer fit their controls: the outline
    // stand-ins are used instead.
    if (kind == QFont::SansSerif && QFontDatabase::hasFamily(family) &&
        !QFontDatabase::isSmoothlyScalable(family) && !QFontDatabase::isBitmapScalable(family))
        font.setFamilies(Sans_Serif_Stand_Ins());
    font.setStyleHint(kind);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

}  // namespace miravel
