/*
 * Checks how the planner reads file names and how its per-run budget counts, on plain values
 * without files on disk. The names go through a table that checks title and start separately; the
 * budget tests call admit() in sequence, where each result depends on what was admitted before.
 */
#include "Integrations/HistoryImport/HistoryImportPlanner.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace planner = velmora::HistoryImportPlanner;

// Without hour and minute this gives local midnight, the start expected for a name that carries
// only a day.
QDateTime local(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

TEST(HistoryImportPlanner, readsTheTitleAndStartOfAFileName)
{
    using Start = std::optional<std::pair<QDateTime, bool>>;
    const struct
    {
        QString name;
        QString title;
        // The flag is true when only the day is known: "14.30" gives 14:30 and false, while the
        // impossible "25.30" falls back to midnight and true. A name without a date gives nullopt,
        // even with a time such as "10:15".
        Start start;
    } cases[] = {
        { u"Weekly sync 2024-03-05 14.30"_s, u"Weekly sync"_s, std::pair { local(2024, 3, 5, 14, 30), false } },
        { u"Standup 2024_03_05"_s, u"Standup"_s, std::pair { local(2024, 3, 5), true } },
        { u"GMT20240305-143000_Recording"_s, u"GMT20240305-143000"_s,
            std::pair { QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC), false } },
        { u"Fireflies transcript"_s, u"Fireflies transcript"_s, std::nullopt },
        { u"Board review - March 5, 2024"_s, u"Board review - March 5, 2024"_s, std::pair { local(2024, 3, 5), true } },
        // A single pass of pair replacement leaves two of three spaces.
        { u"1on1_Dana_2024.03.05_9h05"_s, u"1on1 Dana  9h05"_s, std::pair { local(2024, 3, 5, 9, 5), false } },
        { u"Retro 2024-03-05 25.30"_s, u"Retro"_s, std::pair { local(2024, 3, 5), true } }, // no such hour
        { u"Sales call (otter.ai) 10:15"_s, u"Sales call ( )"_s, std::nullopt },
        { u"__--__"_s, u"__--__"_s, std::nullopt },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(planner::titleFromFileName(c.name), c.title) << c.name.toStdString();
        EXPECT_EQ(planner::dateFromFileName(c.name), c.start) << c.name.toStdString();
    }
}

TEST(HistoryImportPlanner, theBudgetCountsFilesAndTextAndSaysWhereItStopped)
{
    planner::Budget budget { planner::Limits { 3, 100 } };
    EXPECT_TRUE(budget.admit(60));
    EXPECT_TRUE(budget.admit(40)); // a size that reaches the cap passes
    // 60 + 40 has filled the 100 bytes, so a single byte more is refused although only 2 of 3
    // files are used.
    EXPECT_FALSE(budget.admit(1));
    EXPECT_TRUE(budget.textLimitHit);
    EXPECT_TRUE(budget.spent());
    EXPECT_FALSE(budget.admit(0)); // refused once the text cap stopped the run
    // Refused files leave both counts as they were.
    EXPECT_EQ(budget.fileCount, 2);
    EXPECT_EQ(budget.byteCount, 100);

    planner::Budget files { planner::Limits { 2, 1000 } };
    EXPECT_TRUE(files.admit(1));
    EXPECT_FALSE(files.spent());
    EXPECT_TRUE(files.admit(1));
    // The file cap counts as spent once it is reached, at 2 of 2, before any file is refused.
    EXPECT_TRUE(files.spent());
    EXPECT_FALSE(files.admit(1));
    EXPECT_FALSE(files.textLimitHit);
    EXPECT_EQ(files.restReason(), u"stopped at 2 files in one run — import the rest separately"_s);
    EXPECT_EQ((planner::Budget { planner::Limits {}, 0, 0, true }).restReason(),
        u"stopped at 384 MB of text in one run — import the rest separately"_s);
}

} // namespace VELMORA_UNITY_ID
