/*
 * Checks the texts and states of the picker for past Fireflies meetings: which body it shows, and
 * the subtitle and accessible name of a row. All inputs are passed in, the locale included, so the
 * expected strings do not depend on the machine's language.
 */
#include "Presentation/FirefliesPickerText.h"
#include "Presentation/ConversationPickerText.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::FirefliesPickerText;
using namespace Qt::StringLiterals;

using Meeting = FirefliesPastCalls::MeetingSummary;

TEST(FirefliesPickerText, theBodyFollowsTheListingTheBusyFlagAndTheError)
{
    const struct
    {
        // A listing wins over the busy flag and the error, so a reload or its failure does not
        // take the rows away. Without one, busy wins over the error.
        bool busy, hasError, listed;
        Body body;
    } cases[] = {
        { true, false, false, Body::loading },
        { true, true, false, Body::loading },
        { false, true, false, Body::failure },
        { false, false, false, Body::empty },
        { true, true, true, Body::list },
        { false, true, true, Body::list },
    };
    for (const auto &test : cases)
        EXPECT_EQ(body(test.busy, test.hasError, test.listed), test.body) << test.busy << test.hasError << test.listed;
}

TEST(FirefliesPickerText, aRowTellsWhatIsKnownOfItsMeeting)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime date = QDateTime::fromString(u"2026-03-02T15:00:00Z"_s, Qt::ISODate);
    const struct
    {
        // Minutes are rounded: 20 s gives 0, 90 s gives 2 and 150 s gives 3. A duration of 0 or
        // one too large to show, such as 1e300, is left out. At most three participants are named.
        Meeting meeting;
        QString subtitle;
        QString accessible;
    } cases[] = {
        { { .id = u"1"_s, .title = u"Sync"_s, .durationSeconds = 20 }, u"0 min"_s, u"Sync. 0 min"_s },
        { { .id = u"2"_s, .title = u"Sync"_s, .durationSeconds = 90 }, u"2 min"_s, u"Sync. 2 min"_s },
        { { .id = u"3"_s, .title = u"Sync"_s, .durationSeconds = 0 }, QString(), u"Sync. "_s },
        { { .id = u"4"_s, .title = u"Sync"_s, .durationSeconds = 1e300 }, QString(), u"Sync. "_s },
        { { .id = u"5"_s, .participants = { u"Ann"_s, u"Bob"_s, u"Cy"_s, u"Dee"_s, u"Eve"_s } }, u"Ann, Bob, Cy"_s,
            u"Untitled meeting. Ann, Bob, Cy"_s },
        { { .id = u"6"_s, .title = u"Plan"_s, .date = date, .participants = { u"Ann"_s }, .durationSeconds = 150 },
            ConversationPickerText::abbreviatedDate(date, english) + u' '
                + english.toString(date.toLocalTime().time(), QLocale::ShortFormat) + u" · 3 min · Ann"_s,
            QString() },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.meeting.id.toStdString());
        EXPECT_EQ(subtitle(test.meeting, english), test.subtitle);
        // A null string marks a row whose accessible name is not compared.
        if (!test.accessible.isNull())
            EXPECT_EQ(accessibleName(test.meeting, english), test.accessible);
    }
}

} // namespace VELMORA_UNITY_ID
