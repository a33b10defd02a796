// Writes the two tables through which miravel-measure, which links no Qt, treats text as the
// window (a Qt program) does: Qt's case folding (names sorted case-insensitively) and, for
// each locale name the environment may give on Linux, the decimal point Qt's system locale
// takes from it. Run it after a change of Qt and commit what it writes:
//   write_text_tables src/common/case_folds.inc src/platform/locale_decimal_points.inc
// (from the project's root); the text tables' test compares both with Qt on every run.

#include <QChar>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace {

QStringList Codes(int length, char first, char last, const std::function<bool(const QString&)>& known) {
    QStringList codes;
    QString code(length, QChar(first));
    for (;;) {
        if (known(code)) codes << code;
        int k = length - 1;
        while (k >= 0 && code[k] == QChar(last)) code[k--] = QChar(first);
        if (k < 0) return codes;
        code[k] = QChar(code[k].unicode() + 1);
    }
}

QString Hex(char32_t c) { return QStringLiteral("0x") + QString::number(uint(c), 16).toUpper(); }

QString Literal(const QString& point) {
    QString text = QStringLiteral("\"");
    for (const char c : point.toUtf8()) text += QStringLiteral("\\x%1").arg(uint(uchar(c)), 2, 16, QChar(u'0'));
    return text + u'"';
}

bool Write(const char* path, const QString& text) {
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_text_tables CASE_FOLDS.inc DECIMAL_POINTS.inc\n");
        return 2;
    }
    const QString version = QString::fromLatin1(qVersion());

    QString folds = QStringLiteral(
        "// Written by tests/support/write_text_tables from Qt %1: every code point whose\n"
        "// case folding (QChar::toCaseFolded) is another, in order.\n"
        "inline constexpr Case_Fold Case_Folds[] = {\n").arg(version);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const char32_t folded = QChar::toCaseFolded(c);
        if (folded != c) folds += QStringLiteral("    {%1, %2},\n").arg(Hex(c), Hex(folded));
    }
    folds += QStringLiteral("};\n");

    // Every language and territory code Qt's locale names take, and the scripts.
    const QStringList languages =
        Codes(2, 'a', 'z', [](const QString& c) { return QLocale::codeToLanguage(c) != QLocale::AnyLanguage; }) +
        Codes(3, 'a', 'z', [](const QString& c) { return QLocale::codeToLanguage(c) != QLocale::AnyLanguage; });
    const QStringList territories =
        Codes(2, 'A', 'Z', [](const QString& c) { return QLocale::codeToTerritory(c) != QLocale::AnyTerritory; }) +
        Codes(3, '0', '9', [](const QString& c) { return QLocale::codeToTerritory(c) != QLocale::AnyTerritory; });
    QStringList scripts;
    std::map<QString, std::set<QString>> scripts_of;  // the scripts of each language's locales
    for (const QLocale& locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        if (locale.language() == QLocale::C) continue;
        const QString script = QLocale::scriptToCode(locale.script());
        if (!scripts.contains(script)) scripts << script;
        scripts_of[QLocale::languageToCode(locale.language())].insert(script);
    }
    scripts.sort();

    const auto point = [](const QString& name) { return QLocale(name).decimalPoint(); };
    QString languages_text, territories_text, scripts_text;
    for (const QString& language : languages) {
        const QString usual = point(language);
        if (usual != u".") languages_text += QStringLiteral("    {\"%1\", %2},\n").arg(language, Literal(usual));
        std::map<QString, QString> by_territory;
        for (const QString& territory : territories) {
            const QString here = point(language + u'_' + territory);
            by_territory[territory] = here;
            if (here != usual)
                territories_text += QStringLiteral("    {\"%1\", \"%2\", %3},\n").arg(language, territory, Literal(here));
        }
        // A script named too: where it gives another point than the name without it.
        const std::set<QString>& own = scripts_of[QLocale::languageToCode(QLocale::codeToLanguage(language))];
        for (const QString& script : scripts) {
            const QString alone = point(language + u'_' + script);
            if (alone != usual)
                scripts_text += QStringLiteral("    {\"%1\", \"%2\", \"\", %3},\n").arg(language, script, Literal(alone));
            if (own.count(script) == 0) continue;
            for (const QString& territory : territories) {
                const QString here = point(language + u'_' + script + u'_' + territory);
                // Unlisted: the territory's point where it has one of its own, else the
                // script's.
                const QString rule = by_territory[territory] != usual ? by_territory[territory] : alone;
                if (here != rule)
                    scripts_text += QStringLiteral("    {\"%1\", \"%2\", \"%3\", %4},\n")
                                        .arg(language, script, territory, Literal(here));
            }
        }
    }
    const QString points =
        QStringLiteral(
            "// Written by tests/support/write_text_tables from Qt %1: the decimal point of a\n"
            "// locale name (language[_Script][_TERRITORY][.codeset][@modifier]) as Qt's locales have\n"
            "// it. A language not listed has \".\"; a territory not listed for its language, the\n"
            "// language's point; a script with a territory not listed, the territory's point where\n"
            "// it differs from the language's, else the script's point (listed with no territory,\n"
            "// or the language's).\n"
            "inline constexpr Language_Point Language_Points[] = {\n%2};\n"
            "inline constexpr Territory_Point Territory_Points[] = {\n%3};\n"
            "inline constexpr Script_Point Script_Points[] = {\n%4};\n")
            .arg(version, languages_text, territories_text,
                 scripts_text.isEmpty() ? QStringLiteral("    {\"\", \"\", \"\", \"\"},\n") : scripts_text);
    if (!Write(argv[1], folds) || !Write(argv[2], points)) {
        std::fprintf(stderr, "write_text_tables: cannot write the tables\n");
        return 1;
    }
    return 0;
}
