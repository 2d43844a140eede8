/*
 * Exercises the packing of raw source text into a short bullet list for a blind-spot scan. Text is
 * split into blocks, near repeats are dropped, the rest is ranked against the goal, lens and
 * conversation, and each block is then cut to its share of a character cap. The ranking and
 * packing steps are called directly where order or arithmetic matters, and compress() is run
 * through to its result for the whole path.
 */
#include "Models/AI/BlindSpotContextCompressor.h"

#include "Platform/Async/Executor.h"
#include "Platform/Text/UnicodeText.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Waits for the asynchronous result so that tests can compare plain values. The lens and
// conversation text are fixed, and only the raw text and the goal vary.
std::optional<QString> compressOnMain(const QString &raw, const QString &goal = u"renewal"_s)
{
    return runAsync(BlindSpotContextCompressor::compress(
        TaskContext(), mainExecutor(), goal, u"brainstorm"_s, raw, u"we discussed the renewal"_s));
}

TEST(BlindSpotContextCompressor, blankTextGivesNothingAndAnyVisibleTextGivesABullet)
{
    EXPECT_EQ(compressOnMain(QString()), std::nullopt);
    EXPECT_EQ(compressOnMain(u" \n\n\t "_s), std::nullopt);
    // No word is shared with the goal, yet the first block keeps the whole cap.
    EXPECT_EQ(compressOnMain(u"\n  x  \n"_s), u"- x"_s);
    // A zero or negative cap gives an empty string here, whereas compress() reports blank input as
    // no value at all.
    EXPECT_EQ(BlindSpotContextCompressor::sourceAwarePack(u"g"_s, std::nullopt, u"text"_s, QString(), 0), u""_s);
    EXPECT_EQ(BlindSpotContextCompressor::sourceAwarePack(u"g"_s, std::nullopt, u"text"_s, QString(), -4), u""_s);
}

TEST(BlindSpotContextCompressor, oneLongBlockIsCutAtTheLastSpaceBeforeTheCap)
{
    // 1,000 words of five characters and a space: 5,999 characters.
    const QString block = QStringList(1000, u"abcde"_s).join(u' ');
    const std::optional<QString> packed = compressOnMain(block);
    ASSERT_TRUE(packed);
    EXPECT_FALSE(packed->contains(u'\n'));
    EXPECT_TRUE(packed->startsWith(u"- abcde"_s));
    // The cut falls on a word end and the space before the ellipsis is dropped, so the result is
    // 1,796 characters long under a cap of 1,800.
    EXPECT_TRUE(packed->endsWith(u"abcde…"_s));
    // "- " and 299 whole words (1,793 characters) fit in 1,799 before the ellipsis; the 300th does not.
    EXPECT_EQ(text::characterCount(*packed), 2 + 299 * 6 - 1 + 1);
}

TEST(BlindSpotContextCompressor, blocksAreSplitNormalisedAndTheirNearRepeatsDropped)
{
    // Blank lines separate blocks, and spaces and tabs inside one collapse to single spaces. The
    // first two differ only in their bracketed tag, so the later one is dropped; the hiring block
    // then leads because it matches the goal.
    const QString raw = u"[workflow:risks · Notion] Acme renewal   budget\tsigned Q3 2024\n\n\n"
                        u"[workflow:brainstorm · Slack] Acme renewal budget signed Q3 2024\n\n"
                        u"Hiring plan for the platform team"_s;
    EXPECT_EQ(BlindSpotContextCompressor::rankedSourceBlocks(u"hiring"_s, std::nullopt, raw, QString()),
        (QStringList { u"Hiring plan for the platform team"_s,
            u"[workflow:risks · Notion] Acme renewal budget signed Q3 2024"_s }));
}

TEST(BlindSpotContextCompressor, blocksRankByQueryTermsThenFreshnessThenPosition)
{
    // The brainstorm block matches two terms, the lens and "pricing". The Globex and Acme blocks
    // match one each, and the word "Cached" puts Acme behind although it stands first in the text.
    // The block without a match is ranked last, not removed.
    const QString raw = u"Cached copy: pricing sheet for Acme\n\n"
                        u"Pricing sheet for Globex\n\n"
                        u"Nothing relevant here at all\n\n"
                        u"Brainstorm board with pricing ideas"_s;
    // "to", "of" and "by" are too short to count; the probe lens does count.
    EXPECT_EQ(BlindSpotContextCompressor::rankedSourceBlocks(
                  u"pricing to of"_s, u"brainstorm"_s, raw, u"by the way, pricing"_s),
        (QStringList { u"Brainstorm board with pricing ideas"_s, u"Pricing sheet for Globex"_s,
            u"Cached copy: pricing sheet for Acme"_s, u"Nothing relevant here at all"_s }));
}

TEST(BlindSpotContextCompressor, atMostEightBlocksEachOfferedAnEqualShareOfWhatIsLeft)
{
    QStringList blocks;
    // Each block runs to several hundred characters, more than its share, so all the bullets have
    // to be cut.
    for (int i = 0; i < 10; ++i)
        blocks.append(QString(u"Block%1 "_s).arg(i) + QStringList(100, QString(u"w%1ord"_s).arg(i)).join(u' '));
    const QString raw = blocks.join(u"\n\n"_s);
    EXPECT_EQ(BlindSpotContextCompressor::rankedSourceBlocks(u"goal"_s, std::nullopt, raw, QString()).size(), 8);

    const QStringList lines
        = BlindSpotContextCompressor::sourceAwarePack(u"goal"_s, std::nullopt, raw, QString(), 1800).split(u'\n');
    ASSERT_EQ(lines.size(), 8);
    qsizetype used = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Recomputes the allowance line by line: what is left, minus the joining newline, divided
        // by the blocks still to come. The first gets 1800 / 8 = 225, and whatever a cut at a word
        // end leaves unused passes to later blocks.
        const qsizetype share = (1800 - used - (i ? 1 : 0)) / (8 - i);
        EXPECT_LE(text::characterCount(lines.at(i)), share) << i;
        EXPECT_TRUE(lines.at(i).startsWith(u"- Block"_s));
        used += text::characterCount(lines.at(i)) + (i ? 1 : 0);
    }
    EXPECT_LE(text::characterCount(lines.at(0)), 225);

    // A cap too small for a share of one character each stops the packing early.
    EXPECT_EQ(BlindSpotContextCompressor::sourceAwarePack(u"goal"_s, std::nullopt, raw, QString(), 7), u""_s);
    // With a cap of 9 the first share is 9 / 8 = 1, room for the ellipsis alone. The second is (9
    // - 1 - 1) / 7 = 1, and the third is (9 - 3 - 1) / 6 = 0, which ends the packing after two
    // lines.
    EXPECT_EQ(BlindSpotContextCompressor::sourceAwarePack(u"goal"_s, std::nullopt, raw, QString(), 9), u"…\n…"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
