#include "Transcription/ChunkStitcher.h"
#include "Transcription/TranscriptArtifacts.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(ChunkStitcher, repeatedOpeningIsRemoved)
{
    struct Case
    {
        const char *name;
        QString previous, next, stitched;
        // Where it differs: the next text when the chunks are not known to share audio.
        std::optional<QString> unknownSeam = std::nullopt;
    };
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << u"w%1"_s.arg(i);
    const Case cases[] = {
        { "exact overlap", u"we should ship it on Friday"_s, u"ship it on Friday and then review"_s,
            u"and then review"_s },
        // The seam passes through one word: heard at the end of one chunk and the start of the next.
        // Without shared audio one repeated word is not enough: it may have been said again.
        { "one repeated word at the seam", u"that is the plan for the call today."_s,
            u"today. Let's start with the budget"_s, u"Let's start with the budget"_s,
            u"today. Let's start with the budget"_s },
        { "one word without marks", u"we should ship it on Friday"_s, u"Friday we review"_s, u"we review"_s,
            u"Friday we review"_s },
        { "a word said twice keeps one", u"and my answer is no"_s, u"no no, we cannot"_s, u"no, we cannot"_s,
            u"no no, we cannot"_s },
        { "one word must match exactly", u"please send the quarterly"_s, u"quartely numbers to Maria"_s,
            u"quartely numbers to Maria"_s },
        { "a different last word stays", u"we should ship it on Friday"_s, u"Monday we review"_s,
            u"Monday we review"_s },
        { "a repeat away from the seam stays", u"we should ship it on Friday"_s, u"we review on Friday"_s,
            u"we review on Friday"_s },
        // Marks of the overlap's last word ("%." of "30%.") go with it; marks the seam cut off
        // their word go when the previous chunk ended on them.
        { "sign after a two-word overlap", u"revenue grew by 30%."_s, u"by 30%. Next quarter"_s, u"Next quarter"_s },
        { "sign after a one-word overlap", u"revenue grew by 30%."_s, u"30%. Next quarter"_s, u"Next quarter"_s,
            u"30%. Next quarter"_s },
        { "marks alone at the seam", u"revenue grew by 30%."_s, u"%. Next quarter"_s, u"Next quarter"_s },
        { "nothing but the marks", u"revenue grew by 30%."_s, u"%."_s, u""_s },
        { "marks the previous chunk did not end on stay", u"revenue grew by 30"_s, u"%. Next quarter"_s,
            u"%. Next quarter"_s },
        { "stranded full stop dropped", u"we meet on Friday"_s, u"on Friday. And then we review"_s,
            u"And then we review"_s },
        { "one misrecognised word in five", u"please send the quarterly numbers today"_s,
            u"send the quartely numbers today and the forecast"_s, u"and the forecast"_s },
        // Audio both chunks hold is kept once, even when heard again with less agreement.
        { "shared audio re-heard with half its words", u"we closed the seed and round the funding"_s,
            u"and round a fun thing closes in May"_s, u"thing closes in May"_s,
            u"and round a fun thing closes in May"_s },
        { "entirely overlap", u"we should ship it on Friday"_s, u"ship it on Friday"_s, u""_s },
        { "empty previous", u""_s, u"hello there"_s, u"hello there"_s },
        // Only 24 words are compared: a 30-word overlap is cut after 24 words (by near agreement).
        { "overlaps beyond 24 words", thirty.join(u' '), thirty.join(u' ') + u" tail"_s,
            thirty.mid(24).join(u' ') + u" tail"_s },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ChunkStitcher::stitch(c.previous, c.next, ChunkStitcher::Seam::sharesAudio), c.stitched) << c.name;
        EXPECT_EQ(ChunkStitcher::stitch(c.previous, c.next), c.unknownSeam.value_or(c.stitched)) << c.name;
    }
}

TEST(TranscriptArtifacts, inlineMarkersVanishAndLinesOfOnlyATagMatch)
{
    struct Case
    {
        QString text, cleaned;
    };
    const Case cases[] = {
        { u"[BLANK_AUDIO] okay"_s, u"okay"_s },
        { u"so (music playing) we start"_s, u"so we start"_s },
        { u"So [John] said"_s, u"So said"_s },
        { u"[Speaker 2] hello"_s, u"[Speaker 2] hello"_s },
        { u"he (laughs) agreed"_s, u"he (laughs) agreed"_s },
        { u"(смех) ладно"_s, u"ладно"_s },
        { u"(speaking in foreign language) yes"_s, u"yes"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(TranscriptArtifacts::cleanInline(c.text), c.cleaned) << c.text.toStdString();

    for (const QString &hallucination :
        { u"(laughs)"_s, u"Thank you for watching!"_s, u"Subtitles by the Amara.org community"_s, u"www.amara.org"_s,
            u"Продолжение следует..."_s, u"Спасибо за просмотр!"_s, u"Редактор субтитров А.Семкин"_s })
        EXPECT_TRUE(TranscriptArtifacts::isStandaloneHallucination(hallucination)) << hallucination.toStdString();
    for (const QString &speech : { u"thank you for the update"_s, u"we watched the subtitles"_s })
        EXPECT_FALSE(TranscriptArtifacts::isStandaloneHallucination(speech)) << speech.toStdString();
}

TEST(TranscriptArtifacts, stockClosingsAndCallLanguage)
{
    EXPECT_TRUE(TranscriptArtifacts::isStockEnglishSegment(u"Thank you. Bye!"_s));
    EXPECT_TRUE(TranscriptArtifacts::isStockEnglishSegment(u"See you next time… Have a great weekend."_s));
    EXPECT_FALSE(TranscriptArtifacts::isStockEnglishSegment(u"Thanks, bye"_s));
    EXPECT_FALSE(TranscriptArtifacts::isStockEnglishSegment(u""_s));

    EXPECT_EQ(TranscriptArtifacts::callIsEnglish(u" EN "_s, {}), true);
    EXPECT_EQ(TranscriptArtifacts::callIsEnglish(u"en-GB"_s, {}), true);
    EXPECT_EQ(TranscriptArtifacts::callIsEnglish(u"ru"_s, {}), false);
    EXPECT_EQ(TranscriptArtifacts::callIsEnglish(u"auto"_s, { u"да, ок"_s }), std::nullopt);
    EXPECT_EQ(TranscriptArtifacts::callIsEnglish(u"multi"_s, { u"давайте начнём встречу"_s, u"ok"_s }), false);
    EXPECT_EQ(TranscriptArtifacts::callIsEnglish(u"auto"_s, { u"let us start the meeting"_s }), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
