/*
 * Drives the goal-suggestion loop of a running call by starting it, setting the length of the
 * transcript and stepping the manual clock, mostly 15 seconds at a time. A request then reaches
 * the loopback server, and its reply either becomes the call's goal or is dropped. Tests that
 * change something during a request hold the reply back, wait for the request to arrive, make the
 * change and then release the reply. Requests travel over a real socket, so a test that expects
 * one waits on the server before it checks the goal.
 */
#include "AppState/Conversation/Conversation.h"
#include "FramingLoopFixture.h"
#include "Platform/Text/UnicodeText.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class GoalSuggestion : public FramingLoopFixture
{
protected:
    const AppStateAssistantState &assistant() const { return state->assistant(); }
    // No task counts as ended too, so this is also true before a start. A test that must tell the
    // two apart checks the task itself.
    bool loopEnded() const
    {
        return !state->liveWatches().goalSuggestTask() || state->liveWatches().goalSuggestTask()->isFinished();
    }
};

TEST_F(GoalSuggestion, aCallStartedWithAGoalHasNoTask)
{
    // The suggestion is planted first so that the last check can show it being cleared once the
    // call has a goal.
    seam::setSuggestedGoal(*state, u"Plan the beta"_s);
    watches().setCallGoal(u"Ship the beta"_s);
    watches().startGoalSuggestion();
    EXPECT_FALSE(watches().goalSuggestTask());
    EXPECT_FALSE(assistant().suggestedGoal.value());
}

TEST_F(GoalSuggestion, aUsableCalendarTitleIsSuggestedAtOnceAndTheModelIsAskedAt250CharactersWithTheFramedPrompt)
{
    // The padding, curly quotes and final full stop are there to be stripped: the goal expected
    // below is the bare sentence.
    server.on("POST", chatPath, reply(u"  \u201CShip the beta by Friday.\u201D  "_s));
    seam::setMeetingTitle(*state, u"Beta launch planning review"_s);
    seam::setCallAttendeeCount(*state, 4);
    watches().startGoalSuggestion();
    settle();
    EXPECT_EQ(assistant().suggestedGoal.value(), std::optional<QString>(u"Beta launch planning review"_s));

    // One character either side of the limit, each given one 15-second check. The lengths include
    // the "[system] " prefixes and line feeds, so 250 is made of lines of 100, 100 and 48
    // characters plus two line feeds.
    setTranscriptCharacters(249);
    advance(15s);
    EXPECT_EQ(server.requestCount(), 0);
    setTranscriptCharacters(250);
    advance(15s);
    ASSERT_TRUE(requestsReach(1, watches().goalSuggestTask()));

    const QJsonObject body = requestBody(0);
    EXPECT_EQ(body.value(u"system"_s).toString(), appstate::LiveWatches::goalSuggestionSystemText());
    // The comparison above uses the same function on both sides and cannot notice a changed
    // prompt. The byte count does when the length changes, so it has to be updated with the text.
    EXPECT_EQ(appstate::LiveWatches::goalSuggestionSystemText().toUtf8().size(), 1419);
    // Fixes the order of the sections and the blank lines between them. The transcript appears
    // whole because 250 characters are below the 2500 kept for the opening.
    EXPECT_EQ(body.value(u"user"_s).toString(),
        u"Recording context:\n"_s + watches().effectiveRecordingContextGuidance() + u"\n\n"_s
            + u"Meeting name: Beta launch planning review\n\nAttendees: 4\n\n"_s + u"Transcript opening:\n"_s
            + state->conversation().transcriptText());
    // An accepted reply becomes the goal itself, is marked as proposed, replaces the calendar
    // suggestion and ends the loop.
    EXPECT_EQ(assistant().callGoal.value(), u"Ship the beta by Friday"_s);
    EXPECT_TRUE(assistant().goalWasProposed.value());
    EXPECT_FALSE(assistant().suggestedGoal.value());
    EXPECT_TRUE(loopEnded());

    // Rejecting the proposal empties it; rejecting a typed goal does nothing.
    watches().clearProposedGoal();
    EXPECT_TRUE(assistant().callGoal.value().isEmpty());
    EXPECT_FALSE(assistant().goalWasProposed.value());
    watches().setCallGoal(u"My own goal"_s);
    watches().clearProposedGoal();
    EXPECT_EQ(assistant().callGoal.value(), u"My own goal"_s);
}

TEST_F(GoalSuggestion, a399CharacterTranscriptEndsTheLoopAfter24ChecksWithoutARequest)
{
    seam::setMeetingTitle(*state, u"standup"_s);
    watches().startGoalSuggestion();
    settle();
    EXPECT_FALSE(assistant().suggestedGoal.value()) << "a generic title is no goal";
    setTranscriptCharacters(399);
    // Checks 1 to 23 must leave the loop running, and the step after this block is the 24th, six
    // minutes of clock time in all. The 399 characters are one short of the length at which the
    // next test gets its request without a meeting title.
    for (int check = 1; check < 24; ++check) {
        advance(15s);
        ASSERT_FALSE(loopEnded()) << check;
    }
    advance(15s);
    EXPECT_TRUE(loopEnded());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoalSuggestion, unusableRepliesAndAGoalTypedDuringTheRequestApplyNothing)
{
    const struct
    {
        const char *name;
        QString reply;
        bool typeDuringRequest;
    } cases[] = {
        { "none in lower case", u"none"_s, false },
        { "two lines", u"Ship the beta\nand the docs"_s, false },
        { "typed meanwhile", u"Ship the beta"_s, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one call, and a goal left by an earlier case would keep the next loop
        // from starting.
        watches().setCallGoal(QString());
        // Held, the whole reply waits for the release, which leaves time to type a goal while the
        // request is open.
        server.on("POST", chatPath, reply(c.reply, true));
        const int before = server.requestCount();
        setTranscriptCharacters(400);
        watches().startGoalSuggestion();
        settle();
        advance(15s);
        // Waits for the request alone. Waiting for the loop to finish with its reply would be no
        // use here, since that reply is still held.
        ASSERT_TRUE(server.waitForRequests(before + 1));
        if (c.typeDuringRequest)
            watches().setCallGoal(u"Decide the pricing"_s);
        server.releaseHeldParts();
        requestsReach(before + 1, watches().goalSuggestTask());
        EXPECT_EQ(assistant().callGoal.value(), c.typeDuringRequest ? u"Decide the pricing"_s : QString());
        EXPECT_FALSE(assistant().goalWasProposed.value());
        // One unusable reply is enough to end the loop, well before the 24 checks are used up.
        EXPECT_TRUE(loopEnded());
    }
}

TEST_F(GoalSuggestion, aPauseEndsTheLoopTheResumeRestartsItAndTheStopCancelsIt)
{
    watches().startGoalSuggestion();
    settle();
    state->recording().pauseRecording();
    // Gives a loop asleep between checks the chance to wake and find the call paused.
    advance(15s);
    EXPECT_TRUE(loopEnded());
    state->recording().resumeRecording();
    settle();
    // The test does not start the loop again itself, so the resume must have done it.
    EXPECT_FALSE(loopEnded());

    pressStop();
    EXPECT_FALSE(watches().goalSuggestTask()) << "the stop ends the suggestion";
    // Everything a request needs is now in place, with a usable reply, 800 characters and time for
    // four checks, so a count of zero shows that no loop survived the stop.
    server.on("POST", chatPath, reply(u"Ship the beta"_s));
    setTranscriptCharacters(800);
    advance(60s);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoalSuggestion, aReplyLandingAfterTheHistoryOrTheAccountMovedIsDropped)
{
    const struct
    {
        const char *name;
        std::function<void()> move;
    } cases[] = {
        { "the saved-call history changed", [this] { seam::setMeetingHistoryRevision(*state, 99); } },
        { "another account signed in", [this] { signIn(account(u"u-2"_s)); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", chatPath, reply(u"Ship the beta"_s, true));
        const int before = server.requestCount();
        setTranscriptCharacters(800);
        watches().startGoalSuggestion();
        settle();
        advance(15s);
        ASSERT_TRUE(server.waitForRequests(before + 1));
        // The change falls between the arrival of the request and the release of its reply. The
        // reply would be a good goal, so the change is the reason it is dropped.
        c.move();
        server.releaseHeldParts();
        requestsReach(before + 1, watches().goalSuggestTask());
        EXPECT_TRUE(loopEnded());
        EXPECT_TRUE(assistant().callGoal.value().isEmpty());
        EXPECT_FALSE(assistant().goalWasProposed.value());
    }
}

TEST_F(GoalSuggestion, theAttachedContextGoesBetweenTheMeetingFactsAndTheTranscriptOpening)
{
    server.on("POST", chatPath, reply(u"NONE"_s));
    seam::setContextNotes(*state, u"Q3 target: 120 qualified leads"_s);
    // Longer than the 2500-character opening, so the cut can be seen in the request.
    setTranscriptCharacters(3000);
    watches().startGoalSuggestion();
    settle();
    advance(15s);
    ASSERT_TRUE(requestsReach(1, watches().goalSuggestTask()));
    const QString user = requestBody(0).value(u"user"_s).toString();
    const qsizetype attached = user.indexOf(u"\n\nAttached context and connected apps:\n"_s);
    // A heading that is absent gives -1 and one at the very start gives 0, so this requires it to
    // be present with something before it.
    ASSERT_GT(attached, 0);
    EXPECT_TRUE(user.indexOf(u"Q3 target: 120 qualified leads"_s) > attached);
    EXPECT_TRUE(user.endsWith(
        u"\n\nTranscript opening:\n"_s + text::prefixCharacters(state->conversation().transcriptText(), 2500)))
        << "the opening is the transcript's first 2500 characters";
    EXPECT_TRUE(assistant().callGoal.value().isEmpty()) << "NONE is no goal";
}

TEST_F(GoalSuggestion, theCalendarEventNamesTheCallAndIsOfferedAsTheGoalUnlessItWasDismissed)
{
    CalendarAgenda event;
    event.title = u"Beta launch planning review"_s;
    event.summary = u"Event: Beta launch planning review"_s;
    event.attendeeCount = 5;
    event.id = u"evt-1"_s;
    calendarEvent = event;
    connectGoogleCalendar();

    // The fixture's calendar reader reports no event when this id is among the excluded ones, so
    // neither the title nor the suggestion has a source.
    seam::setDismissedMeetingIDs(*state, { u"evt-1"_s });
    watches().startGoalSuggestion();
    settle();
    EXPECT_TRUE(assistant().meetingTitle.value().isEmpty()) << "a dismissed meeting is neither applied";
    EXPECT_FALSE(assistant().suggestedGoal.value()) << "nor suggested";

    seam::setDismissedMeetingIDs(*state, {});
    // Starting again looks the calendar up afresh. The clock is not moved, so the title and
    // suggestion come from the start itself and not from a later check.
    watches().startGoalSuggestion();
    settle();
    EXPECT_EQ(assistant().meetingTitle.value(), u"Beta launch planning review"_s);
    EXPECT_EQ(assistant().suggestedGoal.value(), std::optional<QString>(u"Beta launch planning review"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
