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

// On audio both chunks hold, past the last word they agree on the earlier chunk heard its own cut;
// where the later chunk carries on past those words, its words over them win.
TEST(ChunkStitcher, theLaterChunkHearsWhereTheEarlierWasCut)
{
    struct Case
    {
        const char *name;
        QString previous, next;
        ChunkStitcher::Seamed shared; // the seam on shared audio
        QString shortened; // the earlier text without what it gave way
    };
    const QString sendIt = u"we agreed on the terms so please send it."_s;
    const Case cases[] = {
        { "a word garbled at the cut", sendIt, u"please send the signed contract to Maria by Friday"_s,
            { u"the signed contract to Maria by Friday"_s, 1 }, u"we agreed on the terms so please send"_s },
        { "two words heard again otherwise", u"we closed the seed and round the funding"_s,
            u"and round a fun thing closes in May"_s, { u"a fun thing closes in May"_s, 2 },
            u"we closed the seed and round"_s },
        // Alike is not the same: the later chunk's spelling of a word at the earlier one's cut wins.
        { "a word heard nearly alike at the cut", u"the whole team before Friday thirty."_s,
            u"team before Friday third we still need an owner"_s, { u"third we still need an owner"_s, 1 },
            u"the whole team before Friday"_s },
        // Both chunks end on the word they disagree on: neither heard past it, the first stays.
        { "both cut at the same word", u"please send the quarterly numbers to Maria"_s,
            u"send the quarterly numbers to Nadia"_s, { u""_s, 0 }, {} },
        { "agreeing to the end", u"we should ship it on Friday"_s, u"ship it on Friday and then review"_s,
            { u"and then review"_s, 0 }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkStitcher::Seamed shared
            = ChunkStitcher::seamed(c.previous, c.next, ChunkStitcher::Seam::sharesAudio);
        EXPECT_EQ(shared.text, c.shared.text);
        EXPECT_EQ(shared.retractedWords, c.shared.retractedWords);
        // Not known to share audio, nothing is retracted and the text is the plain stitch's.
        const ChunkStitcher::Seamed unknown
            = ChunkStitcher::seamed(c.previous, c.next, ChunkStitcher::Seam::mayShareAudio);
        EXPECT_EQ(unknown, ChunkStitcher::Seamed { ChunkStitcher::stitch(c.previous, c.next) });
        if (shared.retractedWords > 0)
            EXPECT_EQ(ChunkStitcher::withoutRetractedWords(c.previous, c.previous, shared.retractedWords), c.shortened);
    }
    // A line is shortened only while it still ends with the words given way, and keeps a word.
    EXPECT_EQ(ChunkStitcher::withoutRetractedWords(u"so please send it."_s, sendIt, 1), u"so please send"_s);
    EXPECT_EQ(ChunkStitcher::withoutRetractedWords(u"so please send them."_s, sendIt, 1), std::nullopt);
    EXPECT_EQ(ChunkStitcher::withoutRetractedWords(u"it."_s, sendIt, 1), std::nullopt);
    EXPECT_EQ(ChunkStitcher::withoutRetractedWords(sendIt, sendIt, 0), std::nullopt);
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
