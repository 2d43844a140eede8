/*
 * Checks the steps that tie transcript text to time: finding the timings of a line's last words,
 * deciding whether the far side could be heard during a microphone chunk, and giving system lines
 * the speaker whose segment overlaps them most. The last test covers the running rate of rejected
 * speech. Times are offsets in seconds from one fixed instant.
 */
#include "Transcription/TranscriptTiming.h"
#include "Transcription/SpeechQualityMonitor.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {
const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

TranscriptEntry entry(TranscriptSource source, double at, std::optional<double> end = std::nullopt)
{
    return TranscriptEntry(QUuid::createUuid(), source, u"words"_s, start.addMSecs(qint64(at * 1000)), std::nullopt,
        std::nullopt, std::nullopt, std::nullopt,
        end ? std::optional(start.addMSecs(qint64(*end * 1000))) : std::nullopt);
}
} // namespace

TEST(LocalTimedTranscript, suffixNeedsTheExactLastWords)
{
    const QList<LocalTimedWord> words
        = { { u"so"_s, 0, 0.2 }, { u"and"_s, 0.3, 0.4 }, { u"then"_s, 0.5, 0.6 }, { u"review"_s, 0.7, 1.0 } };
    // The text must equal the last words exactly, case included, and the result keeps their
    // timings. Blank text, or more words than were timed, gives no value.
    EXPECT_EQ(LocalTimedTranscript::suffix(u"and then review"_s, words), words.mid(1));
    EXPECT_EQ(LocalTimedTranscript::suffix(u"And then review"_s, words), std::nullopt);
    EXPECT_EQ(LocalTimedTranscript::suffix(u"  "_s, words), std::nullopt);
    EXPECT_EQ(LocalTimedTranscript::suffix(u"x so and then review"_s, words), std::nullopt);
}

TEST(LocalMicAttribution, windowAndFarSide)
{
    auto seconds = [](const std::pair<QDateTime, QDateTime> &r) { return r.first.msecsTo(r.second) / 1000.0; };
    // The smallest sizes, even 0, still yield half a second, so the range is never empty or
    // reversed here.
    EXPECT_DOUBLE_EQ(seconds(LocalMicAttribution::window(start, 44)), 0.5);
    EXPECT_DOUBLE_EQ(seconds(LocalMicAttribution::window(start, 96044)), 3.0);
    EXPECT_DOUBLE_EQ(seconds(LocalMicAttribution::window(start, 0)), 0.5);

    using F = LocalMicAttribution::FarSide;
    const auto range = LocalMicAttribution::window(start, 96044); // 0 … 3 s
    const QDateTime end = range.second;
    struct Case
    {
        const char *name;
        QList<TranscriptEntry> recent;
        QList<QDateTime> voiced;
        std::optional<QDateTime> heardUntil;
        F answer;
    };
    // Silence needs a witness: `silent` is answered only if the system track was heard until at
    // most 0.5 s before the chunk's end, otherwise `unwitnessed`. A microphone line is no evidence
    // of the far side.
    const Case cases[] = {
        { "system line 0.4 s after the chunk", { entry(TranscriptSource::system, 3.4) }, {}, end, F::audible },
        { "system line long before", { entry(TranscriptSource::system, -20) }, {}, end, F::silent },
        { "voiced instant inside", {}, { start.addMSecs(1500) }, end, F::audible },
        { "heard until 0.5 s before the end", {}, {}, end.addMSecs(-500), F::silent },
        { "heard until 0.6 s before the end", {}, {}, end.addMSecs(-600), F::unwitnessed },
        { "never heard", { entry(TranscriptSource::mic, 1) }, {}, std::nullopt, F::unwitnessed },
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalMicAttribution::farSide(range, c.recent, 6, c.voiced, c.heardUntil), c.answer) << c.name;
}

TEST(SpeakerAssignment, systemLinesTakeTheMostOverlappingSegment)
{
    const QList<SpeakerSegment> segments
        = { { u"SPEAKER_01"_s, 0, 4 }, { u"spk2"_s, 4, 10 }, { u"speaker-3"_s, 20, 30 } };
    const QList<TranscriptEntry> lines = {
        entry(TranscriptSource::system, 3, 6), // 1 s with 01, 2 s with spk2
        entry(TranscriptSource::mic, 3, 6), // untouched
        entry(TranscriptSource::system, 10, 12), // touches spk2 only at an instant
        entry(TranscriptSource::system, 22), // no end: assumed 6 s long
    };
    const auto labelled = SpeakerAssignment::apply(segments, lines, start, 6);
    ASSERT_EQ(labelled.size(), 4);
    EXPECT_EQ(labelled[0].speaker(), u"Speaker spk2"_s);
    EXPECT_EQ(labelled[0].id(), lines[0].id());
    EXPECT_EQ(labelled[1], lines[1]);
    EXPECT_EQ(labelled[2], lines[2]);
    EXPECT_EQ(labelled[3].speaker(), u"Speaker 3"_s);
    EXPECT_EQ(SpeakerAssignment::label(u"SPEAKER_01"_s), u"Speaker 01"_s);
    // With nothing left after the prefix, the whole name is used.
    EXPECT_EQ(SpeakerAssignment::label(u"Speaker"_s), u"Speaker Speaker"_s);
}

TEST(SpeechQualityMonitor, rejectRateOverTheLastFortyOnceTwelveAreKnown)
{
    SpeechQualityMonitor monitor;
    for (int i = 0; i < 11; ++i)
        monitor.record(i % 2 == 0);
    EXPECT_EQ(monitor.rejectRate(), std::nullopt);
    monitor.record(false); // 12: 6 accepted, 6 rejected
    EXPECT_DOUBLE_EQ(*monitor.rejectRate(), 0.5);
    for (int i = 0; i < 38; ++i)
        monitor.record(true); // 50 in all: the last 40 hold 1 rejection
    // Forty records reach back to the eleventh, an acceptance. The twelfth is the one rejection
    // left, and the five before it no longer count.
    EXPECT_DOUBLE_EQ(*monitor.rejectRate(), 1.0 / 40.0);
}

} // namespace VELMORA_UNITY_ID
