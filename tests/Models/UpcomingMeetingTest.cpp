/*
 * Checks that equality of meetings takes in title, end time and the order of attendees, not just
 * the id.
 */
#include "Models/UpcomingMeeting.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(UpcomingMeeting, equalityComparesEveryFieldWithAttendeesInOrder)
{
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    const UpcomingMeeting base { u"evt-1"_s, u"Планёрка 🚀"_s, start, std::nullopt, { u"a@x.io"_s, u"b@x.io"_s } };

    UpcomingMeeting sameEndless = base;
    EXPECT_EQ(base, sameEndless) << "two absent ends are equal";

    // Ids tell which meeting it is, whole values tell whether it changed; here the first match and
    // the second do not.
    UpcomingMeeting retitled = base;
    retitled.title = u"Standup"_s;
    EXPECT_NE(base, retitled);
    EXPECT_EQ(base.id, retitled.id) << "still the same list item";

    UpcomingMeeting withEnd = base;
    withEnd.end = start.addSecs(1800);
    EXPECT_NE(base, withEnd);

    // Same two attendees, swapped: the list is compared in order, not as a set.
    UpcomingMeeting reordered = base;
    reordered.attendees = { u"b@x.io"_s, u"a@x.io"_s };
    EXPECT_NE(base, reordered);
}

} // namespace VELMORA_UNITY_ID
