// miravel-measure links no Qt, yet must show, sort and pick names and print numbers exactly as
// the window's Qt does: its text rules are checked here against Qt itself.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "opening/get_extension.h"
#include "platform/decimal_point.h"
#include "platform/files.h"

namespace miravel {
namespace {

std::u16string Units(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

std::string Hex(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15], out += ' ';
    return out;
}

// Byte strings made of the bytes that start, continue or spoil UTF-8 sequences.
std::vector<std::string> Byte_Strings() {
    const unsigned char pool[] = {0x41, 0x61, 0x2E, 0x00, 0x7F, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                  0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x80, 0x8F, 0x90, 0x9F,
                                  0xA0, 0xBF, 0xBB, 0xD0, 0xB0, 0x9A};
    std::mt19937 random(14);
    std::vector<std::string> strings = {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF" "a\xEF\xBB\xBF",
                                        "\xd0\xbf\xd1\x83\xd1\x82\xd1\x8c", "\xf0\x9f\x98\x80",
                                        "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x80\xaf"};
    for (int k = 0; k < 50000; ++k) {
        std::string s;
        const int length = int(random() % 8);
        for (int i = 0; i < length; ++i) s += char(pool[random() % sizeof pool]);
        strings.push_back(s);
    }
    return strings;
}

TEST(Text, DecodesAndEncodesUtf8AsQt) {
    for (const std::string& bytes : Byte_Strings()) {
        const QByteArray q = QByteArray::fromStdString(bytes);
        EXPECT_EQ(Utf16_Of(bytes), Units(QString::fromUtf8(q))) << Hex(bytes);
        // A native name reads as the window reads it (as UTF-8 on Linux, WTF-8 on Windows).
        EXPECT_EQ(platform::Name_Text(bytes), Units(platform::Display_Name(q))) << Hex(bytes);
        EXPECT_EQ(Valid_Utf8(bytes), QString::fromUtf8(q).toUtf8().toStdString()) << Hex(bytes);
    }
    // Unpaired surrogates survive the way back (Windows names).
    EXPECT_EQ(Utf8_Of(u"a\xD800" u"b"), "a\xed\xa0\x80" "b");
    EXPECT_EQ(Utf8_Of(u"\xD83D\xDE00"), "\xf0\x9f\x98\x80");
}

// Base64 as Qt writes it, for any bytes (the test vectors of RFC 4648 are in the report's tests).
TEST(Text, Base64AsQtWritesIt) {
    for (const std::string& bytes : Byte_Strings())
        EXPECT_EQ(QByteArray::fromStdString(Base64(bytes)), QByteArray::fromStdString(bytes).toBase64())
            << Hex(bytes);
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += char(byte);
    EXPECT_EQ(QByteArray::fromStdString(Base64(all)), QByteArray::fromStdString(all).toBase64());
}

// Names sort as Qt's case-insensitive comparison orders them: every pair of texts made of
// characters that have a case (and of a few that have none, and of halves of pairs) compares
// the same way.
TEST(Text, CaseFoldedTextsCompareAsQtComparesThemCaseInsensitively) {
    std::vector<char32_t> characters;
    std::mt19937 random(7);
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (QChar::toCaseFolded(c) != c || QChar::toUpper(c) != c || random() % 4096 == 0)
            characters.push_back(c);
    for (int k = 0; k < 100000; ++k) {
        const auto text = [&] {
            QString s;
            for (int i = int(random() % 4); i > 0; --i) {
                const char32_t c = random() % 8 == 0 ? char32_t(0xD800 + random() % 0x800)
                                                     : characters[random() % characters.size()];
                if (c >= 0xD800 && c < 0xE000) s += QChar(char16_t(c));
                else s += QString::fromUcs4(&c, 1);
            }
            return s;
        };
        const QString a = text(), b = text();
        const int qt = QString::compare(a, b, Qt::CaseInsensitive);
        const std::u16string fa = Case_Folded(Units(a)), fb = Case_Folded(Units(b));
        EXPECT_EQ(qt < 0, fa < fb) << a.toStdString() << " | " << b.toStdString();
        EXPECT_EQ(qt == 0, fa == fb) << a.toStdString() << " | " << b.toStdString();
    }
}

// The extension test takes a letter as Qt's upper case takes it: every character in place of
// each letter of each extension.
TEST(Text, ExtensionsAreMatchedAsQtPutsThemInUpperCase) {
    for (const QString& extension : {QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("bmp"), QStringLiteral("gif")}) {
        for (qsizetype at = 0; at < extension.size(); ++at) {
            for (char32_t c = 1; c <= 0xFFFF; ++c) {
                if (c >= 0xD800 && c < 0xE000) continue;
                QString name = QStringLiteral("photo.") + extension;
                name.replace(6 + at, 1, QString::fromUcs4(&c, 1));
                const QString last = name.split(u'.').constLast().toUpper();
                const bool qt = last == u"JPG" || last == u"JPEG" || last == u"BMP" || last == u"GIF";
                ASSERT_EQ(Get_Extension(name), qt) << name.toStdString();
            }
        }
    }
    for (const char* name : {"a", "a.", ".jpg", "a.jpg.txt", "a.JpEg", "a.b.gif", "jpg"}) {
        const QString text = QString::fromLatin1(name);
        const QString last = text.split(u'.').constLast().toUpper();
        EXPECT_EQ(Get_Extension(text), text.contains(u'.') && (last == u"JPG" || last == u"JPEG" ||
                                                              last == u"BMP" || last == u"GIF"))
            << name;
    }
}

// The decimal point of every locale name Qt knows, of each language with every territory, and
// of names that are no locale, as Qt's locales have it.
TEST(Text, LocaleNamesGiveQtsDecimalPoint) {
    std::vector<QString> names = {"",       "C",      "C.UTF-8",  "POSIX",      "ru",
                                  "ru.UTF-8", "RU",   "ru_RU.UTF-8@euro", "ru-RU", "ru_",
                                  "_RU",    "x",      "xx_YY",    "sr_RS@latin", "de_CH.UTF-8",
                                  "en_DK",  "sr_Latn_RS", "uz_Arab", "pa_Arab_PK", "az_Cyrl_IR",
                                  "ru__RU", "ru_Latn_RU", "no",     "rus_RUS",    "ru_419"};
    for (const QLocale& locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        names.push_back(locale.name());
        names.push_back(locale.bcp47Name());
        names.push_back(QLocale::languageToCode(locale.language()) + u'_' +
                        QLocale::scriptToCode(locale.script()) + u'_' +
                        QLocale::territoryToCode(locale.territory()) + QStringLiteral(".UTF-8"));
    }
    std::vector<QString> languages, territories;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b) {
            const QString code = QString(QChar(a)) + QChar(b);
            if (QLocale::codeToLanguage(code) != QLocale::AnyLanguage) languages.push_back(code);
            if (QLocale::codeToTerritory(code.toUpper()) != QLocale::AnyTerritory)
                territories.push_back(code.toUpper());
        }
    for (const QString& language : languages)
        for (const QString& territory : territories) names.push_back(language + u'_' + territory);
    for (const QString& name : names)
        ASSERT_EQ(platform::Decimal_Point_Of(name.toStdString()), QLocale(name).decimalPoint().toStdString())
            << name.toStdString();
}

}  // namespace
}  // namespace miravel
