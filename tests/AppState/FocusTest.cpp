/*
 * Covers the list of things that need attention now, and what follows from acting on a meeting in
 * it: its calendar event is fetched and put into the call as file, title, agenda and attendee
 * count. Loading records what the call held before, and undo uses that record, while keeping the
 * meeting throws the record away. Hidden meetings are tracked in the state and in the settings,
 * and hiding a loaded meeting also takes its context back out. Requests go through the real
 * Calendar client to a local server, so paths, headers and parsing are tested as well.
 */
#include "AppState/Focus/Focus.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "GoogleWorkspaceTestSupport.h"
#include "Integrations/CalendarService.h"
#include "Platform/SharedURLSession.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// A store whose Google calendar is the loopback peer, read through the real Calendar client.
class FocusStore : public GoogleWorkspaceFixture
{
protected:
    FocusStore()
    {
        AppStateDependencies dependencies = googleDependencies();
        // Only the base address is replaced. The request is built and the reply parsed by the same
        // code that talks to Google.
        dependencies.googleEventReader = [this](TaskContext context, QString eventID, QString token) {
            return CalendarService::eventAgenda(context, eventID, token, sharedURLSession(), server.url(""));
        };
        rebuildStore(std::move(dependencies));
    }

    appstate::Focus &focus() { return state->focus(); }
    appstate::CalendarSync &calendar() { return state->calendarSync(); }
    const AppStateContextState &context() const { return state->contextState(); }

    UpcomingMeeting meeting(const QString &id, int startMinutes, const QString &title = u"Pricing review"_s)
    {
        // A negative start gives a meeting that is already running: -5 began five minutes ago and
        // ends in 25.
        return UpcomingMeeting { id, title, clock.now().addSecs(startMinutes * 60),
            clock.now().addSecs((startMinutes + 30) * 60), {} };
    }
    void serveEvent(const QByteArray &id, const QByteArray &json, int status = 200)
    {
        // The id goes into the path as given, so a caller has to pass it already percent-encoded.
        server.on("GET", QByteArray("/calendar/v3/calendars/primary/events/" + id), Response::json(json, status));
    }
    // Acts on the meeting's row and lets the load finish.
    void actOnMeeting(const QString &id, const QString &title = u"Pricing review"_s)
    {
        const int before = server.requestCount();
        focus().act(
            FocusItem { .id = u"meeting-"_s + id, .kind = FocusItem::Kind::reminder, .title = title, .meetingID = id });
        // The flag alone would not do, because it is also false before the load has begun. A
        // request beyond the earlier count shows that this load really ran.
        waitUntil([&] { return !context().calendarImporting.value() && server.requestCount() > before; });
        QCoreApplication::processEvents();
    }
    QStringList fileNames() const
    {
        QStringList names;
        for (const ImportedContextFile &file : context().contextFiles.value())
            names.append(file.name);
        return names;
    }
    // The optional keeps a stored empty list apart from no stored list.
    std::optional<QStringList> storedHidden() const
    {
        return state->userDefaults().stringList(u"focus.dismissedMeetings"_s);
    }

    // Two points in the description and two attendees: these are the agenda items and the count
    // that a load should bring.
    static constexpr QByteArrayView pricingEvent = R"({"id":"evt-1","summary":"Pricing review",
        "description":"- Prices\n- Terms","attendees":[{"email":"a@x.com"},{"email":"b@x.com"}]})";
};

TEST_F(FocusStore, hiddenMeetingsArePersistedSortedAndPrunedAndReadBackStrictly)
{
    seam::setDismissedMeetingIDs(*state, { u"m-b"_s, u"m-a"_s, u"m-z"_s });
    focus().persistDismissedMeetings();
    // Pruning compares with the known meetings. With none known yet it has to be skipped, or a
    // save before the first calendar read would forget every hidden meeting.
    EXPECT_EQ(storedHidden(), (QStringList { u"m-a"_s, u"m-b"_s, u"m-z"_s })) << "no meetings known: all kept";

    seam::setUpcomingMeetings(*state, { meeting(u"m-b"_s, 10), meeting(u"m-a"_s, 20) });
    focus().persistDismissedMeetings();
    // m-z is no longer known and is left out of the saved list, while the two others are written
    // in sorted order.
    EXPECT_EQ(storedHidden(), (QStringList { u"m-a"_s, u"m-b"_s }));
    EXPECT_EQ(context().dismissedMeetingIDs.value().size(), 3) << "the set itself keeps the gone meeting";

    // Only a list made up entirely of strings is accepted. One number among them discards the
    // whole list, not just that element.
    const struct
    {
        QVariant stored;
        QSet<QString> loaded;
    } cases[] = {
        { QStringList { u"x"_s, u"y"_s }, { u"x"_s, u"y"_s } },
        { QVariantList { u"x"_s, 3 }, {} },
        { u"x"_s, {} },
        { QVariant(), {} },
    };
    for (const auto &[stored, loaded] : cases) {
        if (stored.isValid())
            ASSERT_TRUE(state->userDefaults().setObject(u"focus.dismissedMeetings"_s, stored));
        else
            state->userDefaults().removeObject(u"focus.dismissedMeetings"_s);
        // Loading replaces the set in memory. The second case therefore has to end empty, although
        // the first left x and y there.
        focus().loadDismissedMeetings();
        EXPECT_EQ(context().dismissedMeetingIDs.value(), loaded) << stored.toString().toStdString();
    }
}

TEST_F(FocusStore, hidingAndShowingMeetingsMovesThemBetweenTheListAndTheHiddenOnes)
{
    seam::setUpcomingMeetings(*state,
        { meeting(u"m-1"_s, 10, u"Standup"_s), meeting(u"m-2"_s, 150, u"Later"_s), meeting(u"m-3"_s, -5, u"Now"_s) });
    EXPECT_EQ(focus().focusItems().size(), 2) << "one starts in more than two hours";

    focus().dismissMeeting(u"m-1"_s);
    // This meeting is too far off to be listed, yet it can be hidden in advance. The empty id on
    // the next line is ignored, which the count of two confirms.
    focus().dismissMeeting(u"m-2"_s);
    focus().dismissMeeting(QString());
    EXPECT_EQ(focus().focusItems().size(), 1);
    ASSERT_EQ(focus().dismissedMeetings().size(), 2);
    EXPECT_EQ(focus().dismissedMeetings().first().id, u"m-1"_s) << "in calendar order";
    EXPECT_EQ(storedHidden(), (QStringList { u"m-1"_s, u"m-2"_s }));

    // Shown again, a meeting returns only while the ranking still takes it.
    focus().restoreMeeting(u"m-2"_s);
    // m-2 is no longer hidden but starts in 150 minutes, beyond the two-hour limit, so the list
    // stays at one.
    EXPECT_EQ(focus().focusItems().size(), 1);
    EXPECT_EQ(storedHidden(), QStringList { u"m-1"_s });
    focus().restoreAllMeetings();
    EXPECT_EQ(focus().focusItems().size(), 2);
    EXPECT_TRUE(focus().dismissedMeetings().isEmpty());
    // An empty list is written instead of the key being removed; an absent value would not compare
    // equal here.
    EXPECT_EQ(storedHidden(), QStringList());
}

TEST_F(FocusStore, theAlertComesFirstAndActingOnItClearsTheError)
{
    seam::setUpcomingMeetings(*state, { meeting(u"m-1"_s, -3) });
    // Spaces and line breaks are not a message, so they must not take the top place in the list.
    seam::setLastError(*state, u"  \n"_s);
    EXPECT_EQ(focus().focusItems().size(), 1) << "a blank error is no alert";
    seam::setLastError(*state, u"Disk full."_s);
    const QList<FocusItem> items = focus().focusItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.first().kind, FocusItem::Kind::alert);
    focus().act(items.first());
    EXPECT_FALSE(context().lastError.value());
    // With the error gone its alert goes too, and the running meeting is the one item left.
    EXPECT_EQ(focus().focusItems().size(), 1);
}

TEST_F(FocusStore, loadingAMeetingAppliesItsEventAndUndoTakesItBackAndHidesIt)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt);
    serveEvent("evt-1", pricingEvent.toByteArray());
    seam::setUpcomingMeetings(*state, { meeting(u"evt-1"_s, 10) });
    // This placeholder title may be replaced by the event's title. The goals, the count and the
    // old error give the load something to record or clear.
    seam::setMeetingTitle(*state, u"Untitled meeting"_s);
    state->liveWatches().setCallGoal(u"Agree on pricing"_s);
    seam::setSuggestedGoal(*state, u"Close the deal"_s);
    seam::setCallAttendeeCount(*state, 1);
    seam::setLastError(*state, u"Old error"_s);

    actOnMeeting(u"evt-1"_s);
    ASSERT_EQ(server.requestCount(), 1);
    // The request carries the token of the present grant as a bearer header.
    EXPECT_EQ(headerValue(server.requests().first().headers, "authorization"), "Bearer at-1");
    EXPECT_EQ(fileNames(), QStringList { u"Calendar · Pricing review"_s });
    EXPECT_EQ(context().contextFiles.value().first().origin, ImportedContextOrigin::googleWorkspace);
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Pricing review"_s);
    EXPECT_EQ(context().callAttendeeCount, 2);
    ASSERT_FALSE(state->assistant().callAgenda.value().items.isEmpty());
    EXPECT_EQ(state->assistant().callAgenda.value().items.first().text, u"Prices"_s);
    EXPECT_EQ(context().calendarSyncNote.value(), u"Synced “Pricing review” — agenda, 2 attendees in context"_s);
    EXPECT_FALSE(context().lastError.value());
    ASSERT_TRUE(context().appliedMeetingContext.value());
    // The record holds the event and the name of its file, which undo needs to remove it, followed
    // by the title, the two goals and the attendee count from before the load.
    EXPECT_EQ(*context().appliedMeetingContext.value(),
        (appstate::AppliedMeetingContext { u"evt-1"_s, u"Calendar · Pricing review"_s, u"Untitled meeting"_s,
            u"Agree on pricing"_s, u"Close the deal"_s, 1 }));

    // Loading it again replaces its file rather than adding a second, and keeps what the call
    // held before the first load for the undo.
    actOnMeeting(u"evt-1"_s);
    EXPECT_EQ(fileNames(), QStringList { u"Calendar · Pricing review"_s });
    EXPECT_EQ(context().appliedMeetingContext.value()->previousTitle, u"Untitled meeting"_s);
    // A record made afresh by the second load would hold the event's own title and 2 attendees,
    // and undo could no longer get back to the call as it was.
    EXPECT_EQ(context().appliedMeetingContext.value()->previousAttendeeCount, 1);

    // Undo restores the earlier values, removes the file and the sync note, and here hides the
    // meeting as well, so that it does not return to the list at once.
    calendar().undoMeetingContext(true);
    EXPECT_TRUE(fileNames().isEmpty());
    EXPECT_FALSE(context().appliedMeetingContext.value());
    EXPECT_FALSE(context().syncedCalendarEvent.value());
    EXPECT_EQ(context().calendarSyncNote.value(), QString());
    EXPECT_EQ(state->assistant().callGoal.value(), u"Agree on pricing"_s);
    EXPECT_EQ(state->assistant().suggestedGoal.value(), u"Close the deal"_s);
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Untitled meeting"_s)
        << "the title of before the first load, which the eviction leaves";
    // The count goes from 1 to 2 with the load, back to 1 with the undo, and then to 0.
    EXPECT_EQ(context().callAttendeeCount, 0) << "the eviction after the undo clears it";
    EXPECT_TRUE(context().dismissedMeetingIDs.value().contains(u"evt-1"_s));
    EXPECT_EQ(storedHidden(), QStringList { u"evt-1"_s });
    EXPECT_TRUE(focus().focusItems().isEmpty());
}

TEST_F(FocusStore, hidingTheLoadedMeetingRestoresTheCallAndKeepLeavesItLoaded)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt);
    serveEvent("evt-1", pricingEvent.toByteArray());
    seam::setUpcomingMeetings(*state, { meeting(u"evt-1"_s, 10) });
    seam::setMeetingTitle(*state, u"Q3 plan"_s);
    seam::setCallAttendeeCount(*state, 5);

    actOnMeeting(u"evt-1"_s);
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Q3 plan"_s) << "a real title is not replaced";
    // Keeping drops only the record. File, title and count stay, and from here on there is nothing
    // to go back to.
    calendar().keepMeetingContext();
    EXPECT_FALSE(context().appliedMeetingContext.value());
    EXPECT_EQ(fileNames(), QStringList { u"Calendar · Pricing review"_s });
    calendar().undoMeetingContext(true);
    EXPECT_EQ(fileNames(), QStringList { u"Calendar · Pricing review"_s }) << "nothing applied is left to undo";

    // This load makes a new record, and what it finds is the kept state with 2 attendees, not the
    // original 5.
    actOnMeeting(u"evt-1"_s);
    focus().dismissMeeting(u"evt-1"_s);
    EXPECT_TRUE(fileNames().isEmpty());
    EXPECT_FALSE(context().appliedMeetingContext.value());
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Q3 plan"_s);
    // Through dismissMeeting the restored count is the final one, unlike the direct undo in the
    // test above, which ends at 0.
    EXPECT_EQ(context().callAttendeeCount, 2) << "the undo restores the count the second load found";
    EXPECT_EQ(context().calendarSyncNote.value(), QString());
}

TEST_F(FocusStore, evictingASyncedMeetingWithoutAppliedContextClearsWhatItBrought)
{
    // The event is marked as synced but has no record of earlier values, so its traces can only be
    // cleared, not restored.
    seam::setSyncedCalendarEvent(*state, appstate::SyncedCalendarEvent { u"evt-9"_s, u"Board sync"_s });
    seam::setCalendarSyncNote(*state, u"Synced “Board sync”"_s);
    ImportedContextFile file;
    file.name = u"Calendar · Board sync"_s;
    file.text = u"Event: Board sync"_s;
    seam::setContextFiles(*state, { file });
    // The title differs from the event's in case and outer spaces and still counts as brought by
    // it. The suggested goal is matched to the event's title as well.
    seam::setMeetingTitle(*state, u" board SYNC\n"_s);
    seam::setSuggestedGoal(*state, u"Board sync"_s);
    seam::setCallAttendeeCount(*state, 4);

    // The id is checked first: eviction for one meeting must not remove what another has brought.
    calendar().evictCalendarSync(u"evt-other"_s);
    EXPECT_TRUE(context().syncedCalendarEvent.value()) << "another meeting changes nothing";

    calendar().evictCalendarSync(u"evt-9"_s);
    EXPECT_FALSE(context().syncedCalendarEvent.value());
    EXPECT_EQ(context().calendarSyncNote.value(), QString());
    EXPECT_TRUE(fileNames().isEmpty());
    EXPECT_EQ(state->assistant().meetingTitle.value(), QString());
    EXPECT_FALSE(state->assistant().suggestedGoal.value());
    EXPECT_EQ(context().callAttendeeCount, 0);
}

TEST_F(FocusStore, aMeetingThatCannotBeLoadedSaysWhy)
{
    seam::setUpcomingMeetings(*state, { meeting(u"evt-1"_s, 10) });
    focus().act(FocusItem { .id = u"meeting-evt-1"_s,
        .kind = FocusItem::Kind::reminder,
        .title = u"Pricing review"_s,
        .meetingID = u"evt-1"_s });
    // The error is there as soon as act returns, without waiting, since no grant means no request.
    EXPECT_EQ(context().lastError.value(), u"Connect Google Calendar first."_s);

    // This grant is valid but covers documents only, so the user is told to reconnect with the
    // calendar enabled instead of to connect.
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"docs"_s });
    runAsync(calendar().applyMeetingContext(state->lifetime(), u"evt-1"_s, u"Pricing review"_s, std::nullopt));
    EXPECT_EQ(context().lastError.value(), u"Reconnect Google (Settings) with Calendar enabled."_s);

    connectGoogle(tokens(u"at-2"_s), std::nullopt);
    serveEvent("evt-1", R"({"error":{"code":500}})", 500);
    runAsync(calendar().applyMeetingContext(state->lifetime(), u"evt-1"_s, u"Pricing review"_s, std::nullopt));
    // The message joins the title that was passed in with the status of the reply. After the
    // failure no record is left and the importing flag is false, so another try is possible.
    EXPECT_EQ(context().lastError.value(), u"Couldn't load Pricing review: Google Calendar responded 500."_s);
    EXPECT_FALSE(context().appliedMeetingContext.value());
    EXPECT_FALSE(context().calendarImporting.value());

    // While another calendar import runs, a tap does nothing.
    seam::setCalendarImporting(*state, true);
    seam::setLastError(*state, std::nullopt);
    runAsync(calendar().applyMeetingContext(state->lifetime(), u"evt-1"_s, u"Pricing review"_s, std::nullopt));
    // The one request is that of the failed load above. The two attempts before it ended for lack
    // of a grant, and this one ended at the flag.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(context().lastError.value());
}

TEST_F(FocusStore, anEventIdGoesIntoThePathAsOneEncodedSegment)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt);
    // Each slash becomes %2F and the question mark %3F, while the dots stay. Unencoded, the id
    // would split into several path segments and the part after the question mark would become a
    // query.
    serveEvent("a%2F..%2Fb%3Fx", pricingEvent.toByteArray());
    runAsync(calendar().applyMeetingContext(state->lifetime(), u"a/../b?x"_s, u"Pricing review"_s, std::nullopt));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().path, "/calendar/v3/calendars/primary/events/a%2F..%2Fb%3Fx");
    // The server answers only on the encoded path, so an applied record shows that the reply was
    // found there.
    EXPECT_TRUE(context().appliedMeetingContext.value());
}

TEST_F(FocusStore, anAgendaKeepsTicksOfTheSamePointsAndIgnoresHiddenMeetings)
{
    // The points are read from the lines under "Agenda:" in the summary, here One and Two.
    CalendarAgenda agenda { u"Meeting"_s, u"Event: Meeting\nAgenda:\n- One\n- Two"_s, 1, {}, u"evt-2"_s };
    calendar().applyCalendarAgenda(agenda);
    // Ticks the first point, so the next call can show whether applying the agenda again resets
    // it.
    seam::setCallAgenda(*state, state->assistant().callAgenda.value().toggling(0));
    calendar().applyCalendarAgenda(agenda);
    EXPECT_TRUE(state->assistant().callAgenda.value().items.first().done) << "the same points keep their ticks";
    EXPECT_EQ(context().calendarSyncNote.value(), QString()) << "a meeting called Meeting notes nothing";

    // One is still the first point, but the list as a whole has changed, so its tick is dropped
    // too.
    agenda.summary = u"Event: Meeting\nAgenda:\n- One\n- Three"_s;
    calendar().applyCalendarAgenda(agenda);
    EXPECT_FALSE(state->assistant().callAgenda.value().items.first().done);

    // A goal that merely repeats the title, ignoring case and outer spaces, is cleared; any other
    // goal stays. Without agenda points or attendees the note gives the title alone.
    const struct
    {
        const char16_t *goal;
        const char16_t *title;
        const char16_t *goalAfter;
        const char16_t *note;
    } cases[] = {
        { u"pricing review ", u"Pricing Review", u"", u"Synced “Pricing Review”" },
        { u"Agree on pricing", u"Pricing review", u"Agree on pricing", u"Synced “Pricing review”" },
    };
    for (const auto &[goal, title, goalAfter, note] : cases) {
        state->liveWatches().setCallGoal(QString::fromUtf16(goal));
        calendar().applyCalendarAgenda(CalendarAgenda { QString::fromUtf16(title), {}, 0, {}, {} });
        EXPECT_EQ(state->assistant().callGoal.value(), QString::fromUtf16(goalAfter));
        EXPECT_EQ(context().calendarSyncNote.value(), QString::fromUtf16(note));
    }

    // The meeting is hidden, so its agenda is ignored as a whole, and the 7 attendees serve as the
    // mark that would give it away.
    seam::setDismissedMeetingIDs(*state, { u"evt-3"_s });
    calendar().applyCalendarAgenda(CalendarAgenda { u"Hidden one"_s, {}, 7, {}, u"evt-3"_s });
    EXPECT_NE(context().callAttendeeCount, 7);
}

} // namespace VELMORA_UNITY_ID
