/*
 * Checks when a held question is let go as the transcript grows. A pending entry carries an offset
 * into the transcript, and resolve() sorts entries into held, ready and settled by the text after
 * that offset: enough of it releases the question, and a line that covers the question's words
 * settles it.
 */
#include "Models/AI/BlindSpotSettling.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

Suggestion settlingQuestion(const QString &title)
{
    return Suggestion { .title = title, .kind = SuggestionKind::question };
}

// `text` followed by one more line that brings the whole to `length` characters.
QString settlingGrownTo(const QString &text, qsizetype length, QChar filler = u'y')
{
    // The line break and "[mic] " take seven characters, so `length` has to be at least seven more
    // than the size of `text`; otherwise the result comes out longer than asked.
    const QString prefix = text + u"\n[mic] "_s;
    return prefix + QString(length - prefix.size(), filler);
}

TEST(BlindSpotSettling, aQuestionIsReleasedOnceTheTalkMovedOn450Characters)
{
    const QString start(1000, u'x');
    const BlindSpotSettling::Pending entry { settlingQuestion(u"Who owns the migration budget?"_s), 1000,
        std::nullopt };
    EXPECT_EQ(BlindSpotSettling::resolve({ entry }, start).held, QList { entry }) << "nothing new yet";
    // 1449 is 449 characters past the offset and still held; 1450 is the first length that
    // releases, so the limit is inclusive.
    EXPECT_EQ(BlindSpotSettling::resolve({ entry }, settlingGrownTo(start, 1449)).held, QList { entry });
    const BlindSpotSettling::Resolution released = BlindSpotSettling::resolve({ entry }, settlingGrownTo(start, 1450));
    EXPECT_EQ(released.ready, QList { entry.suggestion });
    EXPECT_TRUE(released.settled.isEmpty());
    EXPECT_TRUE(released.held.isEmpty());
    EXPECT_EQ(BlindSpotSettling::resolve({ entry }, QString(900, u'x')).held, QList { entry }) << "a shrunk transcript";
}

TEST(BlindSpotSettling, aLineThatCoversTheQuestionSettlesItAndOrderIsKept)
{
    const QString start = u"[system] hello"_s;
    const qsizetype offset = start.size();
    const BlindSpotSettling::Pending owner { settlingQuestion(u"Who owns the migration budget?"_s), offset,
        std::nullopt };
    const BlindSpotSettling::Pending vague { settlingQuestion(u"Is it?"_s), offset, std::nullopt };
    // This offset lies beyond the end of the transcript, so the entry has no new text to be judged
    // by.
    const BlindSpotSettling::Pending later { settlingQuestion(u"Which vendor wins?"_s), offset + 10'000, std::nullopt };
    // Shares just "vendor" with the new text, too little to settle.
    const BlindSpotSettling::Pending wording { settlingQuestion(u"Who signs the vendor contract?"_s), offset,
        std::nullopt };
    // Three of four words settle (0.75); "the migration budget is owned by Dana" would share two.
    const QString said = start + u"\n[mic] 10:04 Dana owns the migration budget\n[system] owned by the vendor"_s;
    const BlindSpotSettling::Resolution resolution = BlindSpotSettling::resolve({ owner, vague, later, wording }, said);
    EXPECT_EQ(resolution.settled, QList { owner.suggestion });
    EXPECT_EQ(resolution.held, QList({ vague, later, wording }));

    // No significant words: never settled, released by distance alone.
    const BlindSpotSettling::Resolution moved
        = BlindSpotSettling::resolve({ vague, wording }, settlingGrownTo(said, offset + 460, u'z'));
    // The transcript now reaches 460 characters past both offsets, over the 450 needed.
    EXPECT_EQ(moved.ready, QList({ vague.suggestion, wording.suggestion }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
