/*
 * Checks the grouping of timed words into subtitle segments and the writing of those segments as
 * SRT, WebVTT and plain text. The first test varies one limit at a time over the same five words;
 * the second compares exported text character by character.
 */
#include "DudodidIDE/TranscriptOutput.h"
#include "DudodidIDE/GraniteModel.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// The words start 0.4 s apart and last 0.3 s each, so the limits in the tests can be worked out by
// hand.
QList<GraniteWord> fiveWords()
{
    return { { u"one"_s, 0.0, 0.3 }, { u"two"_s, 0.4, 0.7 }, { u"three"_s, 0.8, 1.1 }, { u"four"_s, 1.2, 1.5 },
        { u"five"_s, 1.6, 1.9 } };
}

QStringList texts(const QList<GraniteSubtitleSegment> &segments)
{
    QStringList result;
    for (const GraniteSubtitleSegment &segment : segments)
        result.append(segment.text);
    return result;
}

// The arguments after the words are sentence ranges, most words, gap and longest span.
TEST(GraniteSubtitleSegmenterTest, GroupsCloseAtSentencesGapsCountsAndSpans)
{
    namespace S = GraniteSubtitleSegmenter;
    // A range that points at words that do not exist does no harm when the list is empty.
    EXPECT_TRUE(S::segments({}, { { 0, 3 } }, 10, 5, 10).isEmpty());
    EXPECT_EQ(texts(S::segments(fiveWords(), { { 0, 3 }, { 3, 5 } }, 10, 5, 10)),
        (QStringList { u"one two three"_s, u"four five"_s }));
    // The range ends at word 3 of 5, and no break is made there: all five words stay together.
    EXPECT_EQ(texts(S::segments(fiveWords(), { { 0, 3 } }, 10, 5, 10)), (QStringList { u"one two three four five"_s }));
    // Limits below one act as one.
    for (const int maxWords : { 1, 0, -1 })
        EXPECT_EQ(S::segments(fiveWords(), {}, maxWords, 5, 10).size(), 5) << maxWords;
    // Start to start: 0.9 − 0.0 reaches the gap although the silence is only 0.7 s.
    EXPECT_EQ(S::segments({ { u"a"_s, 0.0, 0.2 }, { u"b"_s, 0.9, 1.0 } }, {}, 10, 0.8, 10).size(), 2);
    // Three words span 1.1 s; a fourth would make 1.5 s and pass the limit of 1.2.
    EXPECT_EQ(texts(S::segments(fiveWords(), {}, 10, 5, 1.2)), (QStringList { u"one two three"_s, u"four five"_s }));
    // An end before the start is raised to the start.
    const QList<GraniteSubtitleSegment> backwards = S::segments({ { u"x"_s, 2.0, 1.0 } }, {}, 10, 5, 10);
    EXPECT_EQ(backwards[0].end, 2.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A start that is not a number closes the group.
    EXPECT_EQ(S::segments({ { u"a"_s, 0.0, 0.2 }, { u"b"_s, nan, 1.0 } }, {}, 10, 5, 10).size(), 2);
    const GraniteSubtitleSegment segment = S::segments(fiveWords(), {}, 2, 5, 10)[0];
    EXPECT_EQ(GraniteSubtitleSegment::fromJson(segment.toJson()), segment);
    QJsonObject noWords = segment.toJson();
    noWords.remove(u"words"_s);
    EXPECT_FALSE(GraniteSubtitleSegment::fromJson(noWords));
}

TEST(GraniteTranscriptExporterTest, SubtitlesAndTimes)
{
    namespace E = GraniteTranscriptExporter;
    // Without segments, one cue covers the whole duration; a negative duration counts as zero.
    EXPECT_EQ(E::srt({}, 12.5), u"1\n00:00:00,000 --> 00:00:12,500\n[no speech detected]\n\n"_s);
    EXPECT_EQ(E::webVTT({}, -1), u"WEBVTT\n\n00:00:00.000 --> 00:00:00.000\n[no speech detected]\n\n"_s);
    const QList<GraniteSubtitleSegment> segments { { u"R&D <ok>"_s, 1.0, 2.5,
                                                       { { u"R&D"_s, 1.0, 1.5 }, { u"<ok>"_s, 2.0, 2.5 } } },
        { u"next"_s, 3.0, 3.5, { { u"next"_s, 3.0, 3.5 } } } };
    EXPECT_EQ(E::srt(segments, 0),
        u"1\n00:00:01,000 --> 00:00:02,500\nR&amp;D &lt;ok&gt;\n\n2\n00:00:03,000 --> 00:00:03,500\nnext\n\n"_s);
    // Word highlighting writes one cue a word, with the full text repeated and the pause from 1.5
    // to 2.0 left uncovered.
    EXPECT_EQ(E::webVTT(segments, 0, true),
        u"WEBVTT\n\n00:00:01.000 --> 00:00:01.500\n<b>R&amp;D</b> &lt;ok&gt;\n\n00:00:02.000 --> 00:00:02.500\nR&amp;D <b>&lt;ok&gt;</b>\n\n00:00:03.000 --> 00:00:03.500\n<b>next</b>\n\n"_s);
    EXPECT_TRUE(E::srt(segments, 0, true).contains(u"<u>R&amp;D</u> &lt;ok&gt;"_s));
    EXPECT_EQ(E::timestamp(3725.4567, u','), u"01:02:05,457"_s);
    EXPECT_EQ(E::timestamp(0.0005, u','), u"00:00:00,001"_s);
    EXPECT_EQ(E::timestamp(-3, u','), u"00:00:00,000"_s);
    // Hours run past 24 instead of wrapping: 90061 s is 25 h, 1 min and 1 s.
    EXPECT_EQ(E::timestamp(90061.0, u'.'), u"25:01:01.000"_s);
    EXPECT_EQ(E::timestamp(std::numeric_limits<double>::quiet_NaN(), u','), u"00:00:00,000"_s);
    EXPECT_EQ(E::text(GraniteTranscription::make(u"R&D <ok>"_s)), u"R&D <ok>\n"_s);
}

} // namespace
} // namespace velmora
