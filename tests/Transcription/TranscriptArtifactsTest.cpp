/*
 * Fixes which texts the transcript cleaner removes or flags and which status notices go away when
 * the engine changes. Inline cleaning edits a line, whereas the whole-line check only gives a
 * verdict, and the two treat some markers differently.
 */
#include "Transcription/TranscriptArtifacts.h"
#include "Transcription/CloudTranscriptionNotice.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(TranscriptArtifacts, cleanInlineRemovesNonSpeechMarkersOnly)
{
    // "[John]" goes but "[Speaker 2]" stays, and "(laughs)" stays where "(loud laughing)" goes.
    // The gap left by a marker closes to one space. A tab between spaces collapses with them,
    // while a lone tab between words is kept.
    const std::pair<QString, QString> cases[] = {
        { u"[BLANK_AUDIO]"_s, u""_s },
        { u"Well (music playing) then"_s, u"Well then"_s },
        { u"So [John] said"_s, u"So said"_s },
        { u"[Speaker 2] hi"_s, u"[Speaker 2] hi"_s },
        { u"it was (laughs) fine"_s, u"it was (laughs) fine"_s },
        { u"it was (loud laughing) fine"_s, u"it was fine"_s },
        { u"(speaking in foreign language) ok [end of transcript]"_s, u"ok"_s },
        { u"  plain \t text \n"_s, u"plain text"_s },
        { u"one\ttab"_s, u"one\ttab"_s },
        { u"(смех) да"_s, u"да"_s },
    };
    for (const auto &[input, cleaned] : cases)
        EXPECT_EQ(TranscriptArtifacts::cleanInline(input), cleaned) << input.toStdString();
}

TEST(TranscriptArtifacts, wholeLineHallucinationsAreSpottedWithoutRegardToCase)
{
    // Adding or removing a pattern means changing this count.
    EXPECT_EQ(TranscriptArtifacts::standaloneHallucinationPatterns().size(), 13);
    // "(laughs)" is flagged here as a whole line, although inline cleaning keeps it.
    for (const QString &text : { u"Thanks for watching!"_s, u"THANK YOU SO MUCH FOR LISTENING"_s, u"(laughs)"_s,
             u"Subtitles by the community"_s, u"Продолжение следует..."_s, u"www.amara.org"_s,
             u"Спасибо за просмотр!"_s })
        EXPECT_TRUE(TranscriptArtifacts::isStandaloneHallucination(text)) << text.toStdString();
    // The match must cover the whole line, so a sentence that merely begins with "Thanks for
    // watching" is real speech.
    for (const QString &text : { u"Thanks for watching the demo with us today"_s, u"we sighed"_s, u""_s })
        EXPECT_FALSE(TranscriptArtifacts::isStandaloneHallucination(text)) << text.toStdString();
}

TEST(CloudTranscriptionNotice, clearsOnlyCloudNoticesAfterASwitchAway)
{
    const QString reconnecting = u"Deepgram: Reconnecting to Deepgram…"_s;
    for (TranscriptionEngine engine :
        { TranscriptionEngine::local, TranscriptionEngine::server, TranscriptionEngine::whisper })
        EXPECT_TRUE(CloudTranscriptionNotice::shouldClear(reconnecting, engine));
    // The notice still applies while its own engine is in use.
    EXPECT_FALSE(CloudTranscriptionNotice::shouldClear(reconnecting, TranscriptionEngine::deepgram));
    EXPECT_TRUE(CloudTranscriptionNotice::shouldClear(u"Deepgram microphone: anything"_s, TranscriptionEngine::local));
    // A cloud notice need not name the provider.
    EXPECT_TRUE(CloudTranscriptionNotice::shouldClear(
        u"Cloud transcription is still connecting — wait"_s, TranscriptionEngine::local));
    EXPECT_FALSE(CloudTranscriptionNotice::shouldClear(u"Microphone access is off."_s, TranscriptionEngine::local));
    // The prefix is case-sensitive, unlike the hallucination check.
    EXPECT_FALSE(CloudTranscriptionNotice::shouldClear(u"deepgram: x"_s, TranscriptionEngine::local));
    EXPECT_FALSE(CloudTranscriptionNotice::shouldClear(u""_s, TranscriptionEngine::local));
    EXPECT_FALSE(CloudTranscriptionNotice::shouldClear(std::nullopt, TranscriptionEngine::local));
}

} // namespace VELMORA_UNITY_ID
