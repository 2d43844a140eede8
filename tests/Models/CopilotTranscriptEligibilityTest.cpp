/*
 * Checks when a transcript holds enough text to be eligible: at least three lines with visible
 * text, and 240 material scalars summed over the lines. lines turns plain strings into microphone
 * entries and eligible reduces the evaluation to its flag, so a case is just a list of texts.
 */
#include "Models/CopilotTranscriptEligibility.h"

#include "Models/TranscriptEntry.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QList<TranscriptEntry> lines(const QStringList &texts)
{
    QList<TranscriptEntry> result;
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    for (const QString &text : texts)
        result.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text, start.addSecs(result.size())));
    return result;
}

bool eligible(const QStringList &texts)
{
    return CopilotTranscriptEligibility::evaluate(lines(texts)).isEligible;
}

TEST(CopilotTranscriptEligibility, needsThreeLinesWithTextAnd240MaterialScalars)
{
    const QString letters500(500, u'a');
    struct Case
    {
        const char *name;
        QStringList texts;
        bool eligible;
    };
    // 80 + 80 + 80 meets 240 exactly, while 80 + 80 + 79 = 239 misses it, and three added spaces
    // do not help.
    const Case cases[] = {
        { "empty transcript", {}, false },
        { "two long lines", { letters500, letters500 }, false },
        { "a third line of one letter", { letters500, letters500, u"b"_s }, true },
        { "punctuation lines count as lines with text", { u"…"_s, u"?!"_s, u"—"_s, QString(300, u'z') }, true },
        { "punctuation alone has no material", { u"…"_s, u"?!"_s, u"—"_s }, false },
        { "blank lines never count", { u" \n\t"_s, u"\u2028"_s, QString(), letters500, letters500 }, false },
        { "material is shared across lines", { QString(80, u'x'), QString(80, u'y'), QString(80, u'7') }, true },
        { "one scalar short", { QString(80, u'x'), QString(80, u'y'), QString(79, u'7') }, false },
        { "spaces are not material", { QString(80, u'x'), QString(80, u'y'), QString(79, u'7') + u"   "_s }, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(eligible(c.texts), c.eligible) << c.name;
}

TEST(CopilotTranscriptEligibility, countsScalarsNotCharacters)
{
    // "é" decomposed is two material scalars (letter + combining mark); an emoji is no material.
    const QString decomposed = u"e\u0301"_s.repeated(60); // 120 scalars, 60 characters
    EXPECT_TRUE(eligible({ decomposed, decomposed, u"."_s }));
    // 238 letters plus one д make 239, plus two make 240; the emoji supply a text line but no
    // scalars.
    const QString composed = u"é"_s.repeated(238);
    EXPECT_FALSE(eligible({ composed, u"😀"_s.repeated(200), u"д"_s }));
    EXPECT_TRUE(eligible({ composed, u"😀"_s.repeated(200), u"дд"_s }));
    // Each of these letters takes two UTF-16 units, so classifying unit by unit would see
    // surrogates and miss all 240.
    const QString mathLetters = u"𝐀"_s.repeated(240); // outside the basic plane: one scalar each
    EXPECT_TRUE(eligible({ mathLetters, u"a"_s, u"b"_s }));
}

TEST(CopilotTranscriptEligibility, stopsAtTheThirdQualifyingLine)
{
    // Everything after the line that meets both thresholds is irrelevant, however long.
    QStringList texts { QString(300, u'a'), u"b"_s, u"c"_s };
    for (int i = 0; i < 1000; ++i)
        texts << u"   "_s;
    EXPECT_TRUE(eligible(texts));
}

} // namespace

} // namespace VELMORA_UNITY_ID
