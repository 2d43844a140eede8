/*
 * Tests text at two levels: reading one Unicode scalar at a position in UTF-16, in either
 * direction, and cutting text into words. Both are fed lone surrogate halves, which have to be
 * read as one unit each and, when splitting, to end a word without joining it.
 */
#include "Platform/Text/Words.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Together they encode U+1F600: 0x10000 + (0x3D << 10) + 0x200. The cases use them apart or
// swapped to make malformed text.
const QChar high(0xD83D); // the first half of 😀
const QChar low(0xDE00); // its second half

TEST(Words, readsScalarsForwardAndBackWithoutSwallowingALoneSurrogate)
{
    struct Case
    {
        QString text;
        qsizetype index; // scalarAt(index), and scalarBefore(index + width)
        char32_t value;
        qsizetype width;
    };
    const Case cases[] = {
        { u"a"_s, 0, U'a', 1 }, { u"😀"_s, 0, U'😀', 2 }, { u"中文"_s, 1, U'文', 1 },
        { QString(high) + u'a', 0, 0xD83D, 1 }, // a high half before a letter stays alone
        { QString(high), 0, 0xD83D, 1 }, // at the very end
        { QString(low) + high, 0, 0xDE00, 1 }, // halves in the wrong order
        { u"x"_s + low, 1, 0xDE00, 1 }, // a low half with no high one before it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toUtf8().toHex().toStdString());
        const text::Scalar at = text::scalarAt(c.text, c.index);
        EXPECT_EQ(at.value, c.value);
        EXPECT_EQ(at.width, c.width);
        // The backward read takes the index just past the scalar, so index + width must lead back
        // to the same value and width. For 😀 that is index 2, from which both units are read.
        const text::Scalar before = text::scalarBefore(c.text, c.index + c.width);
        EXPECT_EQ(before.value, c.value);
        EXPECT_EQ(before.width, c.width);
    }
}

TEST(Words, splitsRunsOfLettersNumbersAndMarks)
{
    struct Case
    {
        QString text;
        QStringList keep; // LeadingMarks::keep
        QStringList drop; // LeadingMarks::drop
    };
    const QString acute = u"\u0301"_s;
    // An apostrophe or hyphen splits a word, while ideographs with no space between them stay one
    // run. A mark after a letter stays in the word in both modes. The modes differ for a mark that
    // starts a run: drop turns acute + "a" into "a", and a run of nothing but the mark gives no
    // word.
    const Case cases[] = {
        { QString(), {}, {} },
        { u" ,.!? "_s, {}, {} },
        { u"Don't stop-now, 42x!"_s, { u"Don"_s, u"t"_s, u"stop"_s, u"now"_s, u"42x"_s },
            { u"Don"_s, u"t"_s, u"stop"_s, u"now"_s, u"42x"_s } },
        { u"Привет мир"_s, { u"Привет"_s, u"мир"_s }, { u"Привет"_s, u"мир"_s } },
        { u"会议纪要，明天"_s, { u"会议纪要"_s, u"明天"_s }, { u"会议纪要"_s, u"明天"_s } },
        { u"hi😀there 👍🏽ok"_s, { u"hi"_s, u"there"_s, u"ok"_s }, { u"hi"_s, u"there"_s, u"ok"_s } },
        { u"𝐀𝐁 c"_s, { u"𝐀𝐁"_s, u"c"_s }, { u"𝐀𝐁"_s, u"c"_s } }, // letters outside the basic plane
        { u"e"_s + acute + u"t " + acute + u"a " + acute, { u"e"_s + acute + u"t", acute + u"a", acute },
            { u"e"_s + acute + u"t", u"a"_s } },
        { u"ab"_s + high + u"cd" + low + u"ef", { u"ab"_s, u"cd"_s, u"ef"_s }, { u"ab"_s, u"cd"_s, u"ef"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Called without a mode, so this also pins keep as the default.
        EXPECT_EQ(text::words(c.text), c.keep);
        EXPECT_EQ(text::words(c.text, text::LeadingMarks::drop), c.drop);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
