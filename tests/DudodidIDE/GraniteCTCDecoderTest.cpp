/*
 * Checks how the token ids of single frames become collapsed tokens, timed tokens and timed words.
 * Tables of frame ids go through collapse and tokenTimings, which have to find the same runs, with
 * id 0 as the blank. Hand-built timings then go through words, and one timing goes to JSON and
 * back. The tests are plain calls on values and share no state.
 */
#include "DudodidIDE/GraniteCTCDecoder.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

QString idText(std::int64_t id)
{
    return QString::number(id);
}

// Qt's comparison of two empty lists of integers may hand memcmp a null pointer.
std::vector<std::int64_t> ids(const QList<std::int64_t> &list)
{
    return { list.begin(), list.end() };
}

struct Span
{
    std::int64_t id;
    double start;
    double end;
};

// The size is asserted before the loop because the loop indexes the timings by the positions of
// the spans. A failed ASSERT leaves only this helper, so the calling test goes on. The token's
// text is not compared.
void expectSpans(const QList<GraniteTokenTiming> &timings, const std::vector<Span> &spans)
{
    ASSERT_EQ(size_t(timings.size()), spans.size());
    for (size_t index = 0; index < spans.size(); ++index) {
        EXPECT_EQ(timings[qsizetype(index)].tokenID, spans[index].id);
        EXPECT_DOUBLE_EQ(timings[qsizetype(index)].start, spans[index].start);
        EXPECT_DOUBLE_EQ(timings[qsizetype(index)].end, spans[index].end);
    }
}

TEST(GraniteCTCDecoderTest, CollapseAndTimingsAgreeOnRuns)
{
    // At 12.5 frames a second a frame lasts 0.08 s. The frames 5, 5, 0, 5 hold one run over frames
    // 0 and 1, from 0 to 0.16, and a second one at frame 3, from 0.24 to 0.32. The blank keeps the
    // two apart; equal neighbours without one merge.
    const struct
    {
        QList<std::int64_t> frames;
        QList<std::int64_t> collapsed;
        std::vector<Span> spans;
    } cases[] = {
        { {}, {}, {} },
        { { 0, 0, 0 }, {}, {} },
        { { 5, 5, 0, 5 }, { 5, 5 }, { { 5, 0, 0.16 }, { 5, 0.24, 0.32 } } },
        { { 5, 6 }, { 5, 6 }, { { 5, 0, 0.08 }, { 6, 0.08, 0.16 } } },
        { { 0, 0, 0, 7, 7, 7, 0 }, { 7 }, { { 7, 0.24, 0.48 } } },
        { { 3, 0, 0, 3, 4, 4 }, { 3, 3, 4 }, { { 3, 0, 0.08 }, { 3, 0.24, 0.32 }, { 4, 0.32, 0.48 } } },
    };
    for (const auto &entry : cases) {
        EXPECT_EQ(ids(GraniteCTCDecoder::collapse(entry.frames, 0)), ids(entry.collapsed));
        int decodes = 0;
        // The counter shows that the text is looked up once for a run and not once for a frame:
        // three frames of id 7 give one call, and blanks give none.
        const QList<GraniteTokenTiming> timings = GraniteCTCDecoder::tokenTimings(entry.frames, 12.5, 0, [&](auto id) {
            ++decodes;
            return idText(id);
        });
        expectSpans(timings, entry.spans);
        EXPECT_EQ(decodes, entry.collapsed.size());
    }
}

TEST(GraniteCTCDecoderTest, UnusableFrameRateGivesNoTimingsButTokens)
{
    // NaN is neither below, above nor equal to 0, so a test for rate <= 0 alone would let it
    // through. collapse takes no rate and still returns its token.
    for (const double rate : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() }) {
        EXPECT_TRUE(GraniteCTCDecoder::tokenTimings({ 5 }, rate, 0, idText).isEmpty()) << rate;
        EXPECT_EQ(ids(GraniteCTCDecoder::collapse({ 5 }, 0)), std::vector<std::int64_t> { 5 });
    }
}

// Builds timings that all carry id 1, since the expected words hold nothing but text and times.
QList<GraniteTokenTiming> tokens(std::initializer_list<std::tuple<const char16_t *, double, double>> entries)
{
    QList<GraniteTokenTiming> timings;
    for (const auto &[text, start, end] : entries)
        timings.append(GraniteTokenTiming { 1, QString::fromUtf16(text), start, end });
    return timings;
}

TEST(GraniteCTCDecoderTest, WordsComeFromWhiteSpaceInsideTokens)
{
    EXPECT_TRUE(GraniteCTCDecoder::words({}).isEmpty());
    // The last token of "hello" ends at 0.24, but the word is stretched to 0.4, where "world"
    // begins. The last word has no successor and keeps its own end.
    EXPECT_EQ(
        GraniteCTCDecoder::words(tokens({ { u" hel", 0, 0.16 }, { u"lo", 0.16, 0.24 }, { u" world", 0.4, 0.64 } })),
        (QList<GraniteWord> { { u"hello"_s, 0, 0.4 }, { u"world"_s, 0.4, 0.64 } }));
    // One token that holds two words has only one start to give, so both words start at 1. The
    // first then ends where the second starts, also at 1, and the second runs to the token's end.
    EXPECT_EQ(GraniteCTCDecoder::words(tokens({ { u"a b", 1, 2 } })),
        (QList<GraniteWord> { { u"a"_s, 1, 1 }, { u"b"_s, 1, 2 } }));
    EXPECT_EQ(GraniteCTCDecoder::words(tokens({ { u"solo", 1, 2 } })), (QList<GraniteWord> { { u"solo"_s, 1, 2 } }));
    // White space only, at the ends, a no-break space and a line break: no empty words.
    EXPECT_EQ(
        GraniteCTCDecoder::words(tokens({ { u"  ", 0, 1 }, { u" x\u00a0", 1, 2 }, { u"\n", 2, 3 }, { u"y ", 3, 4 } })),
        (QList<GraniteWord> { { u"x"_s, 1, 3 }, { u"y"_s, 3, 4 } }));
    // The word marker of some tokenizers is no white space; tokens without a leading space join.
    EXPECT_EQ(GraniteCTCDecoder::words(tokens({ { u"\u2581a", 0, 1 }, { u"\u2581b", 1, 2 } })),
        (QList<GraniteWord> { { u"\u2581a\u2581b"_s, 0, 2 } }));
    // A cluster of a letter and its combining mark stays whole.
    EXPECT_EQ(
        GraniteCTCDecoder::words(tokens({ { u" e\u0301", 0, 1 } })), (QList<GraniteWord> { { u"e\u0301"_s, 0, 1 } }));
}

TEST(GraniteCTCDecoderTest, WordEndsCloseGapsOfAtMostTwoSeconds)
{
    // Counted from the first word's start at 0, a next start at 2.0 still becomes its end, while
    // 2.01 leaves the end at 0.5. The silence between the words is only 1.5 and 1.51 s.
    EXPECT_EQ(GraniteCTCDecoder::words(tokens({ { u" a", 0, 0.5 }, { u" b", 2.0, 2.5 } }))[0].end, 2.0);
    EXPECT_EQ(GraniteCTCDecoder::words(tokens({ { u" a", 0, 0.5 }, { u" b", 2.01, 2.5 } }))[0].end, 0.5);
}

TEST(GraniteCTCDecoderTest, TimingJsonNeedsEveryKey)
{
    const GraniteTokenTiming timing { 42, u" hi"_s, 0.08, 0.16 };
    EXPECT_EQ(
        timing.toJson(), QJsonDocument::fromJson(R"({"tokenID":42,"text":" hi","start":0.08,"end":0.16})").object());
    EXPECT_EQ(GraniteTokenTiming::fromJson(timing.toJson()), timing);
    // Decoding converts nothing: a missing end, an id given as text, a fractional id and a numeric
    // text each refuse the whole object.
    for (const char *bad :
        { R"({"tokenID":42,"text":" hi","start":0.08})", R"({"tokenID":"42","text":" hi","start":0.08,"end":0.16})",
            R"({"tokenID":4.5,"text":" hi","start":0.08,"end":0.16})",
            R"({"tokenID":42,"text":7,"start":0.08,"end":0.16})" })
        EXPECT_FALSE(GraniteTokenTiming::fromJson(QJsonDocument::fromJson(bad).object())) << bad;
}

} // namespace
} // namespace velmora
