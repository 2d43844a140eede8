/*
 * Pins down the pure functions behind the prepare screen: which meeting is the hero, which others
 * are listed for later today, what the header line says, which commitments carry over, and how the
 * short texts read. Time and time zone are passed in for the meeting rules, so those results
 * depend on neither the clock nor the machine. The hero is chosen first and then handed to
 * laterToday, which leaves it out, while headerLine counts it. Meetings are built relative to one
 * fixed instant, mostly as minutes before or after it.
 */
#include "Presentation/PreparePresentation.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Prepare = velmora::PreparePresentation;
using Commitment = RecapModel::Commitment;

namespace {

const QTimeZone utc = QTimeZone::utc();
// 10:00 UTC on a weekday, mid-day in the calendars below.
const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(10, 0), utc);

// A meeting `minutes` from now (negative: in the past), `length` minutes long (none: no end).
UpcomingMeeting meeting(const QString &id, double minutes, std::optional<int> length = 30)
{
    UpcomingMeeting made;
    made.id = id;
    made.title = u"Title of "_s + id;
    // minutes is fractional so that cases can lie below a minute: 0.5 becomes 30,000 ms, a start
    // 30 seconds after now.
    made.start = now.addMSecs(qint64(minutes * 60'000));
    // Without a length the end stays unset, which the rules treat differently from a meeting that
    // has ended.
    if (length)
        made.end = made.start.addSecs(*length * 60);
    return made;
}

// Start and end are both replaced, since meeting() placed them around now; an end left there would
// lie before the new start. The meeting lasts half an hour.
UpcomingMeeting tomorrow(const QString &id, int hour)
{
    UpcomingMeeting made = meeting(id, 0);
    made.start = QDateTime(now.date().addDays(1), QTime(hour, 0), utc);
    made.end = made.start.addSecs(1800);
    return made;
}

// The dismissed flag is written into the id, so a single list comparison covers both order and
// flag.
QStringList ids(const QList<Prepare::LaterTodayItem> &items)
{
    QStringList shown;
    for (const Prepare::LaterTodayItem &item : items)
        shown << item.meeting.id + (item.isDismissed ? u"(dismissed)"_s : QString());
    return shown;
}

QString heroID(const QList<UpcomingMeeting> &meetings, const QSet<QString> &dismissed = {})
{
    const std::optional<UpcomingMeeting> chosen = Prepare::hero(meetings, dismissed, now);
    return chosen ? chosen->id : u"<none>"_s;
}

} // namespace

TEST(PreparePresentation, heroIsTheEarliestOpenMeetingNotDismissedOnAnyDay)
{
    // A meeting is open until its end, and the end itself no longer counts: start -10 with length
    // 30 runs from 09:50 to 10:20 and is open at 10:00, while start -30 with length 30 ends
    // exactly at 10:00 and is not. Without an end it is open only up to and including its start.
    // Later days are considered too, so dismissing all of today moves the hero to tomorrow.
    const struct
    {
        const char *name;
        QList<UpcomingMeeting> meetings;
        QSet<QString> dismissed;
        QString expected;
    } cases[] = {
        { "no meetings", {}, {}, u"<none>"_s },
        { "earliest start wins over list order", { meeting(u"b"_s, 90), meeting(u"a"_s, 20) }, {}, u"a"_s },
        { "equal starts: first listed", { meeting(u"x"_s, 20), meeting(u"y"_s, 20) }, {}, u"x"_s },
        { "under way, end ahead", { meeting(u"late"_s, 40), meeting(u"now"_s, -10, 30) }, {}, u"now"_s },
        { "started without an end is never open", { meeting(u"gone"_s, -10, std::nullopt) }, {}, u"<none>"_s },
        { "ended exactly now", { meeting(u"ended"_s, -30, 30) }, {}, u"<none>"_s },
        { "starts exactly now without an end", { meeting(u"zero"_s, 0, std::nullopt) }, {}, u"zero"_s },
        { "dismissed is skipped", { meeting(u"a"_s, 10), meeting(u"b"_s, 50) }, { u"a"_s }, u"b"_s },
        { "only later days", { tomorrow(u"t2"_s, 15), tomorrow(u"t1"_s, 9) }, {}, u"t1"_s },
        { "all of today dismissed: from a later day", { meeting(u"a"_s, 10), tomorrow(u"t"_s, 9) }, { u"a"_s },
            u"t"_s },
    };
    for (const auto &row : cases)
        EXPECT_EQ(heroID(row.meetings, row.dismissed), row.expected) << row.name;
}

TEST(PreparePresentation, laterTodayListsOpenMeetingsOfTodayButTheHeroWithDismissedOnesFlagged)
{
    // In time order: past 09:00, hero 10:05, a and b 11:00, c 12:00, d 13:20, and t on the next
    // day. The expected list drops past, hero and t, and keeps a before b because equal starts
    // stay in list order. b is dismissed but still listed, with its flag.
    const QList<UpcomingMeeting> meetings { meeting(u"c"_s, 120), meeting(u"hero"_s, 5), meeting(u"a"_s, 60),
        meeting(u"past"_s, -60), tomorrow(u"t"_s, 9), meeting(u"b"_s, 60), meeting(u"d"_s, 200) };
    const QSet<QString> dismissed { u"b"_s };
    const std::optional<UpcomingMeeting> chosen = Prepare::hero(meetings, dismissed, now);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(ids(Prepare::laterToday(meetings, chosen, now, dismissed, utc)),
        (QStringList { u"a"_s, u"b(dismissed)"_s, u"c"_s, u"d"_s }));
    // Without a hero nothing is held back; every meeting sharing the hero's id is.
    EXPECT_EQ(ids(Prepare::laterToday({ meeting(u"a"_s, 5) }, std::nullopt, now, {}, utc)), QStringList { u"a"_s });
    EXPECT_TRUE(
        Prepare::laterToday({ meeting(u"a"_s, 5), meeting(u"a"_s, 50) }, meeting(u"a"_s, 5), now, {}, utc).isEmpty());
    // Today is the calendar's: 23:30 UTC is already tomorrow two hours east.
    const UpcomingMeeting lateEvening = meeting(u"eve"_s, 13.5 * 60);
    EXPECT_EQ(Prepare::laterToday({ lateEvening }, std::nullopt, now, {}, utc).size(), 1);
    EXPECT_TRUE(Prepare::laterToday({ lateEvening }, std::nullopt, now, {}, QTimeZone(2 * 3600)).isEmpty());
}

TEST(PreparePresentation, headerLineCountsTodaysOpenCallsAndSaysWhenTheNextStarts)
{
    // An empty list and a list with nothing left for today read differently. Dismissed calls are
    // not counted. Minutes are rounded down: 90 seconds give "1 minute", 120 give "2 minutes", and
    // below 60 the call "is starting". A call under way takes precedence over the time to the next
    // one. At the exact start, a call with an end is already under way, but one without an end is
    // only starting.
    const struct
    {
        const char *name;
        QList<UpcomingMeeting> meetings;
        QSet<QString> dismissed;
        QString expected;
    } cases[] = {
        { "empty list", {}, {}, u"nothing scheduled"_s },
        { "only later days", { tomorrow(u"t"_s, 9) }, {}, u"no calls left today"_s },
        { "every call of today dismissed", { meeting(u"a"_s, 10), meeting(u"b"_s, 20) }, { u"a"_s, u"b"_s },
            u"no calls left today"_s },
        { "only past calls", { meeting(u"p"_s, -90) }, {}, u"no calls left today"_s },
        { "two, next in 45", { meeting(u"b"_s, 90), meeting(u"a"_s, 45) }, {}, u"2 calls · next in 45 minutes"_s },
        { "a dismissed one is not counted", { meeting(u"a"_s, 45), meeting(u"b"_s, 90) }, { u"b"_s },
            u"1 call · next in 45 minutes"_s },
        { "30 seconds away", { meeting(u"a"_s, 0.5) }, {}, u"1 call · next is starting"_s },
        { "exactly now, no end", { meeting(u"a"_s, 0, std::nullopt) }, {}, u"1 call · next is starting"_s },
        { "exactly now, with an end: under way", { meeting(u"a"_s, 0) }, {}, u"1 call · one underway"_s },
        { "60 seconds away", { meeting(u"a"_s, 1) }, {}, u"1 call · next in 1 minute"_s },
        { "90 seconds away", { meeting(u"a"_s, 1.5) }, {}, u"1 call · next in 1 minute"_s },
        { "120 seconds away", { meeting(u"a"_s, 2) }, {}, u"1 call · next in 2 minutes"_s },
        { "under way", { meeting(u"b"_s, 30), meeting(u"a"_s, -10, 30) }, {}, u"2 calls · one underway"_s },
        { "started without an end is ignored", { meeting(u"x"_s, -10, std::nullopt), meeting(u"a"_s, 5) }, {},
            u"1 call · next in 5 minutes"_s },
    };
    for (const auto &row : cases)
        EXPECT_EQ(Prepare::headerLine(row.meetings, row.dismissed, now, utc), row.expected) << row.name;
}

// The hero is part of the header's count although the list below it is empty, so the two must not
// be expected to agree.
TEST(PreparePresentation, aSingleOpenMeetingIsTheHeroCountedButNotListedAgain)
{
    const QList<UpcomingMeeting> meetings { meeting(u"only"_s, 15) };
    const std::optional<UpcomingMeeting> chosen = Prepare::hero(meetings, {}, now);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, u"only"_s);
    EXPECT_TRUE(Prepare::laterToday(meetings, chosen, now, {}, utc).isEmpty());
    EXPECT_EQ(Prepare::headerLine(meetings, {}, now, utc), u"1 call · next in 15 minutes"_s);
}

TEST(PreparePresentation, carriedForwardKeepsUntrackedRowsWithTheirPositions)
{
    SummaryArtifact summary;
    // Four rows for the parsing rules. A bracketed placeholder counts as no value, even with
    // spaces around it, and "(suggest: Friday)" after the date placeholder becomes a suggested
    // date. Only tracked = true removes a row; false and unset both keep it.
    summary.actions = QList<SummaryArtifact::Action> {
        { .task = u"Send the deck"_s, .owner = u" [OWNER?] "_s, .due = u"[DUE?] (suggest: Friday)"_s },
        { .task = u"File the ticket"_s, .owner = u"Sam"_s, .tracked = true },
        { .task = u"Book the room"_s, .owner = u"Dana\n"_s, .due = u"Tuesday"_s, .tracked = false },
        { .task = u"Call legal"_s, .due = u"[DUE?]"_s },
    };
    const QList<Commitment> carried = Prepare::carriedForward(StructuredArtifact::summary(summary));
    // The checks below use at(0) to at(2), so the test stops here if the tracked row was not the
    // only one dropped.
    ASSERT_EQ(carried.size(), 3);
    EXPECT_EQ(carried.at(0),
        (Commitment { 0, u"Send the deck"_s, Commitment::Owner::unassigned(), Commitment::Due::suggested(u"Friday"_s),
            Commitment::Filed::notFiled }));
    // Rows 0, 2 and 3 of the artefact remain. Their ids stay those positions and are not
    // renumbered, so an id still points at its row in the artefact.
    EXPECT_EQ(carried.at(1).id, 2) << "positions count the tracked row left out";
    // The stored owner is "Dana" with a line break after it, so names are trimmed before they are
    // compared.
    EXPECT_EQ(carried.at(1).whose, Commitment::Owner::person(u"Dana"_s));
    EXPECT_EQ(carried.at(1).when, Commitment::Due::stated(u"Tuesday"_s));
    EXPECT_EQ(carried.at(2).when, Commitment::Due::unset());

    // A tasks artefact keeps its rows in items, not actions, and must yield the same kind of
    // commitment.
    TasksArtifact tasks;
    tasks.items = { { .task = u"Draft the plan"_s, .owner = u"Ari"_s } };
    const QList<Commitment> fromTasks = Prepare::carriedForward(StructuredArtifact::tasks(tasks));
    ASSERT_EQ(fromTasks.size(), 1);
    EXPECT_EQ(fromTasks.at(0).what, u"Draft the plan"_s);

    // No artefact, an artefact without actions, and one whose actions are all tracked each give an
    // empty list.
    EXPECT_TRUE(Prepare::carriedForward(std::nullopt).isEmpty());
    EXPECT_TRUE(Prepare::carriedForward(StructuredArtifact::summary(SummaryArtifact {})).isEmpty());
    SummaryArtifact allTracked;
    allTracked.actions = QList<SummaryArtifact::Action> { { .task = u"Done"_s, .tracked = true } };
    EXPECT_TRUE(Prepare::carriedForward(StructuredArtifact::summary(allTracked)).isEmpty());
}

TEST(PreparePresentation, shownTexts)
{
    // Up to four attendees are named and the rest become a number: five give "+1", seven give
    // "+3". Exactly four get no suffix, and an empty list gives empty text.
    const struct
    {
        QStringList attendees;
        QString expected;
    } attendeeCases[] = {
        { {}, QString() },
        { { u"ana@x.io"_s }, u"ana@x.io"_s },
        { { u"a"_s, u"b"_s, u"c"_s, u"d"_s }, u"a, b, c, d"_s },
        { { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s }, u"a, b, c, d +1"_s },
        { { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s }, u"a, b, c, d +3"_s },
    };
    for (const auto &row : attendeeCases)
        EXPECT_EQ(Prepare::attendeeLine(row.attendees), row.expected);

    // The count includes the commitment already shown, so the note speaks of one fewer: 3 gives "2
    // more", and 1 gives no note.
    EXPECT_EQ(Prepare::carriedForwardNote(1), std::nullopt);
    EXPECT_EQ(Prepare::carriedForwardNote(3), u"2 more past their date"_s);

    const struct
    {
        Commitment::Owner owner;
        Commitment::Due due;
        QString expected;
    } captionCases[] = {
        { Commitment::Owner::person(u"Dana"_s), Commitment::Due::stated(u"Friday"_s), u"Dana · Friday"_s },
        { Commitment::Owner::unassigned(), Commitment::Due::suggested(u"next week"_s),
            u"Unassigned · suggested next week"_s },
        { Commitment::Owner::person(u"Sam"_s), Commitment::Due::unset(), u"Sam · No date"_s },
    };
    // Only owner and date are set, because the caption is made from these two. Each has words for
    // its missing state, so both halves are present in every row.
    for (const auto &row : captionCases)
        EXPECT_EQ(Prepare::commitmentCaption({ .whose = row.owner, .when = row.due }), row.expected);

    // Built without a zone, so it is local time. toUTC() keeps the instant but changes the zone,
    // and timeText has to convert it back to reach 07:05 again.
    const QDateTime local = QDateTime(QDate(2026, 3, 10), QTime(7, 5));
    EXPECT_EQ(Prepare::timeText(local), u"07:05"_s);
    EXPECT_EQ(Prepare::timeText(local.toUTC()), u"07:05"_s) << "always the user's own time zone";
}

} // namespace VELMORA_UNITY_ID
