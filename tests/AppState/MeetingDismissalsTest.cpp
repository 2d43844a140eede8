#include "AppState/MeetingDismissals/MeetingDismissals.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::appstate;
using namespace Qt::StringLiterals;

// Dismissing sets the meeting aside before it is kept and its synced context evicted; undo keeps
// the choice again but brings nothing evicted back.
TEST(MeetingDismissals, dismissKeepsAndEvictsInOrderAndUndoOnlyKeeps)
{
    StoreProperty<QSet<QString>> dismissed;
    QStringList steps;
    MeetingDismissals area { MeetingDismissalsContext {
        .dismissedMeetingIDs = dismissed,
        .persist = [&] { steps << u"persist %1"_s.arg(dismissed.value().size()); },
        .evictCalendarSync = [&](const QString &id) { steps << u"evict "_s + id; },
    } };

    area.dismiss(u"evt-1"_s);
    EXPECT_EQ(dismissed.value(), QSet<QString> { u"evt-1"_s });
    EXPECT_EQ(steps, (QStringList { u"persist 1"_s, u"evict evt-1"_s }));

    steps.clear();
    area.dismiss(QString());
    area.restore(u"not-dismissed"_s);
    EXPECT_TRUE(steps.isEmpty()) << "nothing to dismiss or restore";

    area.restore(u"evt-1"_s);
    EXPECT_TRUE(dismissed.value().isEmpty());
    EXPECT_EQ(steps, QStringList { u"persist 0"_s });
}

} // namespace VELMORA_UNITY_ID
