/*
 * Pins down, with tables of small inputs, who spoke in a stretch of a recording, which transcript
 * lines take a name from that, when a Russian caption has slid into English, and how timed words
 * group into utterances. Speaker evidence is given in seconds while transcript lines carry sample
 * ranges, so the naming test also fixes the conversion between them. The table-driven tests stream
 * the row's name or text, which tells a maintainer which row failed. No state passes from one test
 * to the next.
 */
#include "Audio/WAVEncoder.h"
#include "Transcription/RussianCaptionDriftClassifier.h"
#include "Transcription/RussianSpeakerReconciliation.h"
#include "Transcription/TranscriptTiming.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {
using Decision = RussianSpeakerReconciliation::Decision;
// Segments carry raw ids such as speaker_0, but a decision carries the display form, so expected
// labels are written as "Speaker 0".
Decision speaker(const QString &label)
{
    return { Decision::Kind::speaker, label };
}
const Decision ambiguous { Decision::Kind::ambiguous, {} };
const Decision none { Decision::Kind::noEvidence, {} };
} // namespace

TEST(RussianSpeakerReconciliation, decisionsNameOneSpeakerOnlyWhenOneClearlyHoldsTheSpan)
{
    struct Case
    {
        const char *name;
        QList<SpeakerSegment> segments;
        double start, end;
        bool single;
        // The whole decision is compared, kind and label together, so the two kinds without a
        // speaker must also come back with an empty label.
        Decision decision;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QList<SpeakerSegment> one = { { u"speaker_0"_s, 0, 10 } };
    const QList<SpeakerSegment> halves = { { u"speaker_0"_s, 0, 5 }, { u"speaker_1"_s, 5, 10 } };
    const QList<SpeakerSegment> lead = { { u"speaker_0"_s, 0, 8 }, { u"speaker_1"_s, 8, 10 } };
    // With single set, a second speaker in the span is enough to refuse a name: lead splits 0 to
    // 10 into 8 s and 2 s, which gives Speaker 0 when false and ambiguous when true. Coverage
    // matters too, as 9 to 12 holds 1 s of speech in 3 s and is ambiguous with just one speaker. A
    // lead of 5.001 s over 5 s is too thin. A blank id, a negative start, a zero length and a NaN
    // bound each make a segment count for nothing.
    const Case cases[] = {
        { "inside one speaker", one, 2, 4, true, speaker(u"Speaker 0"_s) },
        { "one second of speech in three", one, 9, 12, true, ambiguous },
        { "after all speech", one, 11, 12, true, none },
        { "two halves, single required", halves, 0, 10, true, ambiguous },
        { "two halves, two candidates", halves, 0, 10, false, ambiguous },
        { "a clear lead", lead, 0, 10, false, speaker(u"Speaker 0"_s) },
        { "a clear lead, single required", lead, 0, 10, true, ambiguous },
        { "overlap of a millisecond", { { u"A"_s, 0, 5.001f }, { u"B"_s, 5, 10 } }, 0, 10, false, ambiguous },
        { "ids that name the same speaker merge", { { u"speaker_1"_s, 0, 5 }, { u"SPEAKER 1"_s, 5, 10 } }, 0, 10, true,
            speaker(u"Speaker 1"_s) },
        { "unusable segments only", { { u" "_s, 0, 5 }, { u"a"_s, -1, 5 }, { u"b"_s, 6, 6 }, { u"c"_s, nan, 3 } }, 0,
            10, false, none },
        { "an unusable span", one, 5, 5, false, none },
    };
    for (const Case &c : cases)
        EXPECT_EQ(RussianSpeakerReconciliation::Evidence(c.segments).decision(c.start, c.end, c.single), c.decision)
            << c.name;
}

TEST(RussianSpeakerReconciliation, onlyAutomaticNamesOfTheRecordingsFarSideLinesChange)
{
    const QUuid recording = QUuid::createUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const auto entry = [&](TranscriptSource source, std::optional<QString> name, QUuid id, qint64 from, qint64 to) {
        return TranscriptEntry(QUuid::createUuid(), source, u"words"_s, at, std::move(name), TranscriptionEngine::local,
            std::nullopt, std::nullopt, std::nullopt, LocalAudioSampleRange { id, from, to });
    };
    // Seconds here, samples in the lines below. At 16 kHz the speakers change at 4 s, which is
    // sample 64000.
    const QList<SpeakerSegment> segments = { { u"speaker_0"_s, 0, 4 }, { u"speaker_1"_s, 4, 8 } };
    // The first three rows must stay untouched: a microphone line, a line from another recording,
    // and a line with a personal name. Names such as "them" or "speaker 3" count as automatic and
    // may be replaced.
    const QList<TranscriptEntry> lines = {
        entry(TranscriptSource::mic, std::nullopt, recording, 0, 32000),
        entry(TranscriptSource::system, std::nullopt, QUuid::createUuid(), 0, 32000),
        entry(TranscriptSource::system, u"Alice"_s, recording, 0, 32000),
        entry(TranscriptSource::system, u"them"_s, recording, 0, 32000),
        entry(TranscriptSource::system, u"speaker 3"_s, recording, 64000, 96000),
        entry(TranscriptSource::system, std::nullopt, recording, 70000, 96000),
        entry(TranscriptSource::system, u"Speaker 9"_s, recording, 48000, 80000),
    };
    const QList<TranscriptEntry> labelled = RussianSpeakerReconciliation::apply(segments, recording, lines);
    ASSERT_EQ(labelled.size(), lines.size());
    // Whole entries are compared, so an untouched line must keep its id, text and range as well as
    // its name.
    EXPECT_EQ(labelled[0], lines[0]);
    EXPECT_EQ(labelled[1], lines[1]);
    EXPECT_EQ(labelled[2], lines[2]);
    EXPECT_EQ(labelled[3].speaker(), u"Speaker 0"_s);
    EXPECT_EQ(labelled[4].speaker(), u"Speaker 1"_s);
    EXPECT_EQ(labelled[5].speaker(), u"Speaker 1"_s);
    // Samples 48000 to 80000 are 3 s to 5 s, one second for each speaker. The old automatic name
    // is removed, not kept, when the evidence is split.
    EXPECT_EQ(labelled[6].speaker(), std::nullopt); // two speakers in its span
}

TEST(RussianCaptionDriftClassifier, driftIsEnglishFunctionWordsInARussianCaption)
{
    struct Case
    {
        QString text, language;
        bool drift;
    };
    // Repeating "the" four times is drift, yet one Russian content word after it clears the line.
    // The language tag is matched without regard to outer spaces, case or region, as " RU-ru"
    // shows, and the same mixed text that drifts under ru does not under en.
    const Case cases[] = {
        { u"the the the the"_s, u"ru"_s, true },
        { u"and the and the"_s, u" RU-ru"_s, true },
        { u"the and it"_s, u"ru"_s, false },
        { u"the and it is"_s, u"ru"_s, false },
        { u"the the the the Москва"_s, u"ru"_s, false },
        { u"мы это the и of"_s, u"ru"_s, true },
        { u"мы это the и of"_s, u"en"_s, false },
        { u"Мы обсудили бюджет"_s, u"ru"_s, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(RussianCaptionDriftClassifier::assess(c.text, c.language).isLikelyDrift, c.drift)
            << qPrintable(c.text);
}

TEST(RussianCaptionDriftClassifier, aRecoveryIsPreferredOnlyWhenItKeepsTheLinesContent)
{
    struct Case
    {
        const char *name;
        QString original, candidate;
        QStringList protectedTerms;
        std::optional<QString> preferred;
    };
    // The Russian content words of the original must reappear in the same order: "мы" and "бюджет"
    // survive in the first row and are swapped in the second. An original made only of English
    // function words offers nothing to check against, so no candidate is preferred. A protected
    // term must survive whole, so "Ивана" does not stand for "Иван Петров". The preferred text
    // comes back with runs of spaces closed up.
    const Case cases[] = {
        { "content kept in order", u"мы the бюджет and it"_s, u"мы обсудили бюджет"_s, {}, u"мы обсудили бюджет"_s },
        { "order broken", u"мы the бюджет and it"_s, u"бюджет мы обсудили"_s, {}, std::nullopt },
        { "only a marker", u"мы the бюджет and it"_s, u"[музыка]"_s, {}, std::nullopt },
        { "a function-word line", u"the the the the"_s, u"мы обсудили это вчера"_s, {}, std::nullopt },
        { "protected name kept", u"мы the Иван Петров and it"_s, u"мы видели Иван   Петров"_s, { u"Иван Петров"_s },
            u"мы видели Иван Петров"_s },
        { "protected name lost", u"мы the Иван Петров and it"_s, u"мы видели Ивана"_s, { u"Иван Петров"_s },
            std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(RussianCaptionDriftClassifier::preferredRecovery(c.original, c.candidate, u"ru"_s, c.protectedTerms),
            c.preferred)
            << c.name;
}

TEST(LocalTimedTranscript, wordsGroupByPauseLengthAndSpeaker)
{
    // The 8 s limit is measured to the end of a word. "five" starts 7.1 s after "three" and
    // follows a pause of 0.1 s, but it ends at 10.4, which is 8.4 s after 2.0, so it opens a new
    // utterance. "four" ends at 7.0 s and still fits.
    const QList<LocalTimedWord> words = {
        { u"one"_s, 0.0, 0.4 }, { u"two"_s, 0.9, 1.2 }, // 0.5 s pause: same utterance
        { u"three"_s, 2.0, 2.3 }, // 0.8 s pause: a new one
        { u"skip"_s, 3.0, 3.0 }, { u""_s, 3.1, 3.2 }, // unusable words
        { u"four"_s, 2.5, 9.0 }, { u"five"_s, 9.1, 10.4 }, // past 8 s from the utterance's start
    };
    const QList<LocalTimedUtterance> utterances = LocalTimedTranscript::project(words, {});
    ASSERT_EQ(utterances.size(), 3);
    EXPECT_EQ(utterances[0], (LocalTimedUtterance { u"one two"_s, 0.0, 1.2, std::nullopt }));
    EXPECT_EQ(utterances[1], (LocalTimedUtterance { u"three four"_s, 2.0, 9.0, std::nullopt }));
    EXPECT_EQ(utterances[2], (LocalTimedUtterance { u"five"_s, 9.1, 10.4, std::nullopt }));

    // The pause is only 0.1 s, so the change of speaker alone splits these two words.
    const QList<LocalTimedUtterance> spoken
        = LocalTimedTranscript::project({ { u"hello"_s, 0.0, 0.4 }, { u"there"_s, 0.5, 0.9 } },
            { { u"speaker_a"_s, 0, 0.45f }, { u"SPEAKER-b"_s, 0.45f, 1 } });
    ASSERT_EQ(spoken.size(), 2);
    EXPECT_EQ(spoken[0].speaker, u"Speaker a"_s);
    EXPECT_EQ(spoken[1].speaker, u"Speaker b"_s);
}

TEST(LocalTimedTranscript, aChunksSourceRangeCountsItsSamples)
{
    const QUuid recording = QUuid::createUuid();
    // A bare header of 44 bytes. Both replacements swap equal lengths, so the size stays the same.
    QByteArray wav(44, '\0');
    wav.replace(0, 4, "RIFF");
    wav.replace(8, 8, "WAVEfmt ");
    // One second at 16 kHz. The range's end is exclusive: start 0 plus 16000 samples gives 16000.
    const std::vector<qint16> second(16000, 100);
    const auto range = LocalTimedTranscript::sourceRange(recording, 0, WAVEncoder::encode(second, 16000));
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, (LocalAudioSampleRange { recording, 0, 16000 }));
    EXPECT_FALSE(LocalTimedTranscript::sourceRange(recording, 0, QByteArray()));
    EXPECT_FALSE(LocalTimedTranscript::sourceRange(recording, std::nullopt, wav));
    EXPECT_FALSE(LocalTimedTranscript::sourceRange(recording, -1, wav));
}

} // namespace VELMORA_UNITY_ID
