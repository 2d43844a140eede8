#include "Platform/Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(UnicodeText, countsAndCutsUserPerceivedCharacters)
{
    struct Case
    {
        const char *text;
        qsizetype characters;
        qsizetype scalars;
        qsizetype utf8;
        const char *firstTwo;
    };
    const Case cases[] = {
        { "abc", 3, 3, 3, "ab" },
        { "Привет", 6, 6, 12, "Пр" },
        { "e\xCC\x81"
          "e\xCC\x81x",
            3, 5, 7,
            "e\xCC\x81"
            "e\xCC\x81" }, // combining acute
        { "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 2, 3, 9, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!" }, // thumbs up + skin tone
        { "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB ok", 4, 6, 14,
            "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB " },
        { "\xE2\x9A\xA0\xEF\xB8\x8F!", 2, 3, 7, "\xE2\x9A\xA0\xEF\xB8\x8F!" }, // warning sign + U+FE0F
        { "", 0, 0, 0, "" },
        { "a\r\nb\tc\n", 6, 7, 7, "a\r\n" }, // CR LF is one character, the only cluster ASCII has
        { "\r\n\r\n", 2, 4, 4, "\r\n\r\n" },
        { "ok e\xCC\x81", 4, 5, 6, "ok" },
    };
    for (const Case &c : cases) {
        const QString text = u(c.text);
        EXPECT_EQ(text::characterCount(text), c.characters) << c.text;
        EXPECT_EQ(text::scalarCount(text), c.scalars) << c.text;
        EXPECT_EQ(text::utf8Length(text), c.utf8) << c.text;
        EXPECT_EQ(text::prefixCharacters(text, 2), u(c.firstTwo)) << c.text;
    }
    EXPECT_EQ(text::characterCount(QString(50'000, u'x') + u("e\xCC\x81\r\n")), 50'001 + 1);
    EXPECT_EQ(text::characterCount(u("\xCC\x81x")), 2) << "a mark first is a cluster of its own";
    // A cut looks at the head only, yet never ends before a mark that joins the last kept letter.
    EXPECT_EQ(text::prefixCharacters(u("abe\xCC\x81z"), 3), u("abe\xCC\x81"));
    EXPECT_EQ(text::prefixCharacters(u("ab\r\n"), 2), u("ab"));
    EXPECT_EQ(text::prefixCharacters(u("abc") + QString(100'000, QChar(0x00E9)), 3), u("abc"));
    EXPECT_EQ(text::prefixCharacters(u("e\xCC\x81"), 2), u("e\xCC\x81"));
    // Long heads, read a block of units at a time: what joins is found in the first block, a later
    // one or the units after the last whole block.
    EXPECT_EQ(text::prefixCharacters(QString(200, u'a'), 150), QString(150, u'a'));
    EXPECT_EQ(text::prefixCharacters(u("e\xCC\x81") + QString(200, u'a'), 150), u("e\xCC\x81") + QString(149, u'a'));
    EXPECT_EQ(text::prefixCharacters(QString(64, u'a') + u("e\xCC\x81") + QString(100, u'b'), 65),
        QString(64, u'a') + u("e\xCC\x81"));
    EXPECT_EQ(text::prefixCharacters(QString(100, u'a') + u("e\xCC\x81") + QString(100, u'b'), 150),
        QString(100, u'a') + u("e\xCC\x81") + QString(49, u'b'));
    EXPECT_EQ(text::prefixCharacters(QString(140, u'a') + u("\r\nb"), 141), QString(140, u'a') + u("\r\n"));
    // Never half a surrogate pair or half a cluster.
    const QString emoji = u("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    EXPECT_EQ(text::prefixScalars(emoji, 1), u("\xF0\x9F\x98\x80"));
    EXPECT_EQ(text::prefixUtf8Bytes(emoji, 7), u("\xF0\x9F\x98\x80"));
    EXPECT_EQ(text::prefixUtf8Bytes(u("e\xCC\x81x"), 2), QString());
    EXPECT_EQ(
        text::suffixCharacters(u("ab\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1), u("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));
    EXPECT_EQ(text::suffixCharacters(u("ab\r\n"), 2), u("b\r\n"));
    EXPECT_EQ(text::suffixCharacters(u("ab\ncd"), 4), u("b\ncd"));
    EXPECT_EQ(text::suffixCharacters(u("abc"), 9), u("abc"));
}

TEST(UnicodeText, trimsTheRightSetOfCharacters)
{
    const QString padded = u("\xE2\x80\x83\t name \n\xC2\xA0");
    EXPECT_EQ(text::trimmed(padded), u("name"));
    EXPECT_EQ(text::trimmedSpacesAndTabs(u(" \tname\n ")), u("name\n"));
    EXPECT_TRUE(text::isBlank(u(" \n\t\xE2\x80\xA8")));
    EXPECT_FALSE(text::isBlank(u(" . ")));
    EXPECT_TRUE(text::isBlank(QString()));
    EXPECT_EQ(text::trimmed(u(" \n ")), QString());
    // Characters outside the basic plane at either edge stay whole.
    EXPECT_EQ(text::trimmed(u(" \xF0\x9F\x98\x80 x \xF0\x9F\x98\x80\n")), u("\xF0\x9F\x98\x80 x \xF0\x9F\x98\x80"));
    // A stray half of a surrogate pair is kept as it is, not rewritten.
    const QString stray = u"a"_s + QChar(0xD83D) + u" b"_s;
    EXPECT_EQ(text::trimmed(u" "_s + stray + u"\t"_s), stray);
    EXPECT_EQ(text::trimmed(stray + QChar(0xDE00) + u" "_s), stray + QChar(0xDE00));
    EXPECT_FALSE(text::isBlank(QString(QChar(0xDC00))));
    EXPECT_FALSE(text::isBlank(u(" \xF0\x9F\x98\x80 "))) << "a character beyond the BMP";
}

TEST(UnicodeText, mapsCaseFullyAndFoldsDiacritics)
{
    EXPECT_EQ(text::uppercased(u("straße")), u("STRASSE"));
    EXPECT_EQ(text::lowercased(u("ПРИВЕТ İ")), u("привет i\xCC\x87"));
    EXPECT_TRUE(text::equalsIgnoringCase(u("Straße"), u("STRASSE")));
    EXPECT_EQ(text::folded(u("Crème Brûlée")), u("creme brulee"));
    EXPECT_TRUE(text::containsIgnoringCase(u("Отчёт по БЮДЖЕТУ"), u("бюджету")));
    // By scalars, U+1F600 sorts after U+FFFD although its UTF-16 units are smaller.
    EXPECT_GT(text::compareByScalars(u("\xF0\x9F\x98\x80"), u("\xEF\xBF\xBD")), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
