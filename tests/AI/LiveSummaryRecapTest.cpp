/*
 * Checks how new recap chapters are merged into those already shown. Chapters are compared by a
 * key made from the title, and a limit drops the oldest.
 */
#include "AI/LiveSummaryRecap.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

LiveSummaryChapter recapChapter(const QString &title, const QString &gist = u"gist"_s)
{
    return { title, gist, u"quote"_s };
}

// Asks for as many recent titles as there are chapters, which returns them all in order.
QStringList recapTitles(const QList<LiveSummaryChapter> &chapters)
{
    return LiveSummaryRecap::recentTitles(chapters, chapters.size());
}

TEST(LiveSummaryRecap, titlesAreKeyedByTheirLettersAndDigits)
{
    EXPECT_EQ(LiveSummaryRecap::titleKey(u"  Budget — Q3, review!"_s), u"budget q3 review"_s);
    EXPECT_EQ(LiveSummaryRecap::titleKey(u"Бюджет: ПЛАН"_s), u"бюджет план"_s);
    EXPECT_EQ(LiveSummaryRecap::titleKey(u"?!…"_s), QString());
}

TEST(LiveSummaryRecap, theFirstVersionOfAChapterWinsAndTheNewestAreKept)
{
    const QList<LiveSummaryChapter> existing { recapChapter(u"Budget"_s, u"first"_s), recapChapter(u"budget!"_s) };
    EXPECT_EQ(LiveSummaryRecap::merge(existing, {}, 40), existing) << "existing ones are never edited";

    // "BUDGET" has the key of a chapter already present, "hiring." repeats one from its own batch,
    // and "..." has an empty key, so only "Hiring" is added.
    const QList<LiveSummaryChapter> merged = LiveSummaryRecap::merge(existing,
        { recapChapter(u"BUDGET"_s, u"second"_s), recapChapter(u"Hiring"_s), recapChapter(u"hiring."_s),
            recapChapter(u"..."_s) },
        40);
    EXPECT_EQ(recapTitles(merged), (QStringList { u"Budget"_s, u"budget!"_s, u"Hiring"_s }));
    EXPECT_EQ(merged.first().gist, u"first"_s);

    QList<LiveSummaryChapter> full;
    for (int i = 1; i <= 40; ++i)
        full.append(recapChapter(u"Chapter %1"_s.arg(i)));
    const QList<LiveSummaryChapter> capped = LiveSummaryRecap::merge(
        full, { recapChapter(u"New 1"_s), recapChapter(u"New 2"_s), recapChapter(u"New 3"_s) }, 40);
    // 40 old and 3 new chapters make 43. The three oldest go, which leaves Chapter 4 in front.
    ASSERT_EQ(capped.size(), 40);
    EXPECT_EQ(capped.first().title, u"Chapter 4"_s);
    EXPECT_EQ(capped.last().title, u"New 3"_s);

    EXPECT_EQ(LiveSummaryRecap::recentTitles(full.mid(0, 5), 12).size(), 5);
    const QStringList recent = LiveSummaryRecap::recentTitles(full, 12);
    // The last 12 of 40 begin at 29, and they stay in oldest-first order.
    EXPECT_EQ(recent.first(), u"Chapter 29"_s);
    EXPECT_EQ(recent.last(), u"Chapter 40"_s);
}

} // namespace VELMORA_UNITY_ID
