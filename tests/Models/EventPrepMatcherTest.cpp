/*
 * Checks how a context binding is matched to an upcoming meeting, and how the meetings of two
 * calendars are merged. The helpers place meetings and bindings in seconds relative to the one
 * instant that noon returns, which is also passed as the current time, so the results do not
 * depend on the clock. The window and title rules are tested alone, and then again through offer
 * and match, which build on them.
 */
#include "Models/EventContextBinding.h"
#include "Models/MeetingCalendarMerge.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace VELMORA_UNITY_ID {

using Kind = EventPrepMatcher::Offer::Kind;

// Noon local time, so that a few hours either way stay on the same calendar day.
const QDateTime &noon()
{
    // Built once, on the first call, so that the helpers and the tests count from the same
    // instant.
    static const QDateTime time(QDate(2026, 3, 10), QTime(12, 0));
    return time;
}

// Offsets are in seconds and negative for the past. Leaving out endsIn gives a meeting with no
// known end, which the window test tells apart from one that has an end.
UpcomingMeeting meeting(const QString &id, const QString &title, qint64 startsIn, std::optional<qint64> endsIn = {})
{
    return UpcomingMeeting { id, title, noon().addSecs(startsIn),
        endsIn ? std::optional<QDateTime>(noon().addSecs(*endsIn)) : std::nullopt, {} };
}

// Both generated ids are new on each call, so two bindings of the same event and title still
// differ.
EventContextBinding binding(const QString &eventID, const QString &title, qint64 startOffset)
{
    return EventContextBinding { QUuid::createUuid(), eventID, title, noon().addSecs(startOffset), QUuid::createUuid(),
        false, noon() };
}

TEST(EventPrepMatcher, AMeetingIsInItsWindowFromThirtyMinutesAheadUntilItEnds)
{
    // The 30-minute limit is inclusive: 1800 seconds ahead is in, 1801 is out. The end is
    // exclusive, so a meeting that ends right now is out. Without an end, a meeting leaves the
    // window at its start.
    const struct
    {
        const char *why;
        UpcomingMeeting meeting;
        bool inWindow;
    } cases[] = {
        { "thirty minutes ahead", meeting(u"a"_s, u"A"_s, 1800), true },
        { "a second later", meeting(u"a"_s, u"A"_s, 1801), false },
        { "starting now without an end", meeting(u"a"_s, u"A"_s, 0), false },
        { "starting now with an end", meeting(u"a"_s, u"A"_s, 0, 60), true },
        { "running", meeting(u"a"_s, u"A"_s, -600, 600), true },
        { "running without an end", meeting(u"a"_s, u"A"_s, -600), false },
        { "ended", meeting(u"a"_s, u"A"_s, -600, 0), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(EventPrepMatcher::inWindow(c.meeting, noon()), c.inWindow) << c.why;
}

TEST(EventPrepMatcher, TitlesAreTheSameEventWhenTheirWordsBeyondStopWordsAgree)
{
    // One shared word can be enough, as with Acme in the sixth case, yet "Standup" and "Daily
    // standup" differ although one contains the other. Case and outer blanks are ignored, and two
    // empty titles do not match even though they are equal.
    const struct
    {
        QString first;
        QString second;
        bool same;
    } cases[] = {
        { u"Weekly design sync"_s, u"Design sync"_s, true },
        { u"Budget"_s, u"Budget review"_s, true },
        { u"Standup"_s, u"Daily standup"_s, false },
        { u"  Standup\n"_s, u"standup"_s, true },
        { QString(), QString(), false },
        { u"Acme weekly sync"_s, u"Acme pricing review"_s, true },
        { u"Acme pricing"_s, u"Globex hiring plan"_s, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(EventPrepMatcher::sameEventTitle(c.first, c.second), c.same)
            << qPrintable(c.first + u" / "_s + c.second);
}

TEST(EventPrepMatcher, TheOfferFollowsTheFirstLiveMeetingWithABinding)
{
    // gone started 86,340 seconds ago, one minute inside the one-day limit. halfHourOff starts
    // 1800 seconds before own, the largest shift still accepted for the same event id.
    const EventContextBinding own = binding(u"evt"_s, u"Acme review"_s, 600);
    const EventContextBinding byTitle = binding(u"other-id"_s, u"Acme review"_s, -5 * 86'400);
    const EventContextBinding gone = binding(u"gone"_s, u"Vendor onboarding"_s, -86'340);
    const EventContextBinding halfHourOff = binding(u"evt"_s, u"Acme review"_s, 600 - 1800);
    // A binding found by event id turns stale when the start has shifted by more than 1800 seconds
    // either way, while one found by title is ready even five days apart. staleMissing needs a
    // start less than a day in the past and an event that is absent from the list; an event listed
    // for tomorrow is not missing.
    const struct
    {
        const char *why;
        QList<UpcomingMeeting> meetings;
        QList<EventContextBinding> bindings;
        EventPrepMatcher::Offer offer;
    } cases[] = {
        { "its own event on time", { meeting(u"evt"_s, u"Acme review"_s, 600) }, { own }, { Kind::ready, own } },
        { "moved by exactly half an hour", { meeting(u"evt"_s, u"Acme review"_s, 600) }, { halfHourOff },
            { Kind::ready, halfHourOff } },
        { "moved later by a second more", { meeting(u"evt"_s, u"Acme review"_s, 1200) },
            { binding(u"evt"_s, u"Acme review"_s, 1200 - 1801) }, { Kind::staleMoved, std::nullopt } },
        { "moved earlier by a second more", { meeting(u"evt"_s, u"Acme review"_s, 60) },
            { binding(u"evt"_s, u"Acme review"_s, 60 + 1801) }, { Kind::staleMoved, std::nullopt } },
        { "found by title, days apart", { meeting(u"new-id"_s, u"Acme review"_s, 600) }, { byTitle },
            { Kind::ready, byTitle } },
        { "a namesake the same day hides the title match",
            { meeting(u"new-id"_s, u"Acme review"_s, 600), meeting(u"twin"_s, u"Acme review"_s, 7200) }, { byTitle },
            { Kind::none, std::nullopt } },
        { "the earlier live meeting wins",
            { meeting(u"evt"_s, u"Acme review"_s, 600), meeting(u"b"_s, u"Globex"_s, 900) },
            { binding(u"b"_s, u"Globex"_s, 900), own }, { Kind::ready, own } },
        { "gone less than a day ago", { meeting(u"x"_s, u"Unrelated"_s, 86'400) }, { gone },
            { Kind::staleMissing, gone } },
        { "gone a day ago", {}, { binding(u"gone"_s, u"Vendor onboarding"_s, -86'400) }, { Kind::none, std::nullopt } },
        { "still ahead", {}, { binding(u"gone"_s, u"Vendor onboarding"_s, 3600) }, { Kind::none, std::nullopt } },
        { "listed though not live", { meeting(u"gone"_s, u"Vendor onboarding"_s, 86'400) }, { gone },
            { Kind::none, std::nullopt } },
    };
    for (const auto &c : cases) {
        const EventPrepMatcher::Offer offer = EventPrepMatcher::offer(c.meetings, c.bindings, noon());
        EXPECT_EQ(offer.kind, c.offer.kind) << c.why;
        // Where the table gives no binding, the kind alone is checked.
        if (c.offer.binding)
            EXPECT_EQ(offer.binding, c.offer.binding) << c.why;
    }
}

TEST(EventPrepMatcher, SeveralTitleCandidatesComeDownToTheOneOfThatDay)
{
    // Both candidates fit this title. sameDay starts at 11:00 and the meeting at 12:10 on that
    // day, so sameDay is chosen although it stands second in the list.
    const UpcomingMeeting review = meeting(u"new"_s, u"Design sync"_s, 600);
    const EventContextBinding sameDay = binding(u"a"_s, u"Weekly design sync"_s, -3600);
    const EventContextBinding otherDay = binding(u"b"_s, u"Design sync weekly"_s, -3 * 86'400);
    EXPECT_EQ(EventPrepMatcher::match(review, { otherDay, sameDay }, { review }), sameDay);
    // Another candidate with exactly the meeting's title leaves two: none is chosen.
    const EventContextBinding exact = binding(u"c"_s, u"Design sync"_s, -3 * 86'400);
    EXPECT_EQ(EventPrepMatcher::match(review, { sameDay, exact }, { review }), std::nullopt);
}

TEST(MeetingCalendarMerge, FoldsTheSameMeetingOfBothCalendarsAndKeepsTheFuller)
{
    // The titles differ in case and spacing and the starts by 60 seconds, so the two fold into
    // one, and outlook survives because it has an attendee. later starts 140 seconds after outlook
    // and stays separate despite its title.
    UpcomingMeeting google = meeting(u"g"_s, u"Acme  Review"_s, 3600);
    UpcomingMeeting outlook = meeting(u"o"_s, u"acme review"_s, 3660);
    outlook.attendees = { u"dana@acme.example"_s };
    const UpcomingMeeting later = meeting(u"l"_s, u"Acme review"_s, 3600 + 200);
    const UpcomingMeeting first = meeting(u"f"_s, u"Kickoff"_s, 60);
    EXPECT_EQ(MeetingCalendarMerge::merge({ google, later }, { outlook, first }, 100),
        (QList<UpcomingMeeting> { first, outlook, later }));
    // The limit applies after sorting by start: first comes from the second list but leads, google
    // follows, and later is cut off.
    EXPECT_EQ(MeetingCalendarMerge::merge({ google, later }, { first }, 2), (QList<UpcomingMeeting> { first, google }));
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora
