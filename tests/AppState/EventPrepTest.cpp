/*
 * Exercises meeting preparation from end to end: loading meetings from two scripted calendars,
 * saving the call's context as a set bound to a meeting, and offering or applying that set when
 * the meeting is near. Loads take their answers from queues in the fixture and wait on a manual
 * clock, so a test decides which of two overlapping loads ends first. Saving writes a context set
 * and a binding, and the offer is worked out from the bindings and the upcoming meetings. Results
 * are read from the store's context state, with the saved settings checked beside it.
 */
#include "AppState/EventPrep/EventPrep.h"
#include "Context/EventPrepStore.h"
#include "GoogleWorkspaceTestSupport.h"

#include <QUuid>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using Kind = EventPrepMatcher::Offer::Kind;

UpcomingMeeting meetingAt(const QString &id, const QString &title, const QDateTime &start)
{
    // Each meeting lasts half an hour; the tests vary only its start.
    return UpcomingMeeting { id, title, start, start.addSecs(1800), {} };
}

ImportedContextFile contextFile(const QString &name, const QString &text)
{
    ImportedContextFile file;
    // A fresh id keeps two files apart even when name and text are equal.
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = text;
    file.origin = ImportedContextOrigin::local;
    return file;
}

// A store over the loopback Google peer whose calendars are scripted: each read of either
// calendar answers after the delay queued for it, on the store's manual clock.
class EventPrepFixture : public GoogleWorkspaceFixture
{
protected:
    EventPrepFixture()
    {
        AppStateDependencies dependencies = googleDependencies();
        // The token is read from the fixture at each call, so a test can reset it between loads to
        // make Outlook unavailable without building a new store.
        dependencies.hooks.microsoftAccessTokenOverride
            = [this](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return microsoftToken; };
        dependencies.microsoftPrepMeetingsReader = [this](TaskContext context, QString, double horizon,
                                                       int maxResults) -> QCoro::Task<QList<UpcomingMeeting>> {
            co_return co_await scripted(context, microsoftAnswers, horizon, maxResults);
        };
        dependencies.googlePrepMeetingsReader = [this](TaskContext context, QString token, double horizon,
                                                    int maxResults) -> QCoro::Task<QList<UpcomingMeeting>> {
            // Recording the token shows both how often Google was read and under which grant.
            googleTokensRead.append(token);
            co_return co_await scripted(context, googleAnswers, horizon, maxResults);
        };
        rebuildStore(std::move(dependencies));
        // Outlook is read only under a Microsoft grant that holds the calendar.
        grantMicrosoft({ u"calendar"_s });
    }

    // One scripted calendar read. `during` runs as the read begins, before the delay, and stands
    // for something that happens while the request is under way; `fails` throws once the delay is
    // over.
    struct Answer
    {
        std::chrono::milliseconds delay = 0ms;
        QList<UpcomingMeeting> meetings;
        bool fails = false;
        std::function<void()> during = {};
    };

    // Serves both calendars. `answers` is a reference to a fixture member, not to a temporary,
    // because the coroutine may sleep and use of the fixture goes on meanwhile.
    QCoro::Task<QList<UpcomingMeeting>> scripted(
        TaskContext context, QList<Answer> &answers, double horizon, int maxResults)
    {
        horizons.append(horizon);
        EXPECT_EQ(maxResults, 100);
        // The answer is taken before the first suspension, so overlapping reads get theirs in the
        // order they began. With an empty queue the read succeeds at once with no meetings.
        const Answer answer = answers.isEmpty() ? Answer {} : answers.takeFirst();
        if (answer.during)
            answer.during();
        // A zero delay skips the clock altogether, so such a read needs no advance and never shows
        // up in the sleeper count.
        if (answer.delay > 0ms)
            co_await clock.sleep(context, answer.delay);
        if (answer.fails)
            throw Error(u"calendar unreachable"_s);
        co_return answer.meetings;
    }

    appstate::EventPrep &prep() { return state->eventPrep(); }
    const AppStateContextState &fields() const { return state->contextState(); }
    // Used where the outcome of a single load matters. Tests of overlap call startLoadPrepMeetings
    // instead, which returns while the load still runs.
    void load() { runAsync(prep().loadPrepMeetings(state->lifetime(), std::nullopt)); }

    std::optional<QString> microsoftToken = u"ms-token"_s;
    QList<Answer> microsoftAnswers;
    QList<Answer> googleAnswers;
    QList<double> horizons;
    QStringList googleTokensRead;
};

TEST_F(EventPrepFixture, OverlappingLoadsStayLoadingUntilTheLastEndsAndShowTheNewestList)
{
    const QDateTime now = clock.now();
    const UpcomingMeeting older = meetingAt(u"older"_s, u"Older list"_s, now.addDays(1));
    const UpcomingMeeting newer = meetingAt(u"newer"_s, u"Newer list"_s, now.addDays(2));
    // The first load answers last.
    microsoftAnswers = { { 10s, { older } }, { 1s, { newer } } };
    prep().startLoadPrepMeetings(std::nullopt);
    // The second load may start only when the first is asleep, as this proves that the first has
    // taken the ten-second answer.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    prep().startLoadPrepMeetings(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 2; }));
    EXPECT_TRUE(fields().prepLoading.value());

    // The newer load ends at one second and the older at ten, so this step finishes just the newer
    // one and leaves one in flight.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return prep().loadsInFlight() == 1; }));
    EXPECT_EQ(fields().prepMeetings.value(), QList<UpcomingMeeting> { newer });
    EXPECT_TRUE(fields().prepLoading.value()) << "a slower load still runs";

    // One second plus nine reaches the older load's ten. Its list comes last but was asked for
    // first, so it must not replace the newer list.
    clock.advance(9s);
    ASSERT_TRUE(waitUntil([&] { return prep().loadsInFlight() == 0; }));
    EXPECT_FALSE(fields().prepLoading.value());
    EXPECT_EQ(fields().prepMeetings.value(), QList<UpcomingMeeting> { newer }) << "the older load's list is dropped";
}

TEST_F(EventPrepFixture, AFailedReadKeepsTheListAndTwoUnavailableCalendarsEmptyIt)
{
    const UpcomingMeeting shown = meetingAt(u"shown"_s, u"Shown"_s, clock.now().addDays(1));
    // The first load shows the meeting and the second throws. An error says nothing about the
    // calendar's content, so the list on screen is kept.
    microsoftAnswers = { { 0ms, { shown } }, { 0ms, {}, true } };
    load();
    load();
    EXPECT_EQ(fields().prepMeetings.value(), QList<UpcomingMeeting> { shown });
    EXPECT_FALSE(fields().prepLoading.value());

    // Google was never connected here, so without the Microsoft token there is no calendar left to
    // read. Unlike a failed read, this empties the list and reports an error.
    microsoftToken.reset();
    load();
    EXPECT_TRUE(fields().prepMeetings.value().isEmpty());
    EXPECT_EQ(fields().lastError.value(), u"Connect Google Calendar first."_s);
}

TEST_F(EventPrepFixture, SwitchedOffPreparationEmptiesTheListWithoutTouchingTheLoadingFlag)
{
    microsoftAnswers = { { 0ms, { meetingAt(u"m"_s, u"M"_s, clock.now().addDays(1)) } } };
    load();
    state->userDefaults().setBool(u"prep.eventBindings"_s, false);
    // A load that runs ends with the flag false, as the test above shows. Setting it to true first
    // makes it visible that the switched-off path leaves the flag alone.
    seam::setPrepLoading(*state, true);
    load();
    EXPECT_TRUE(fields().prepMeetings.value().isEmpty());
    EXPECT_TRUE(fields().prepLoading.value());
    EXPECT_EQ(fields().prepOffer.value().kind, Kind::none);
}

TEST_F(EventPrepFixture, ShowMoreWeeksWidensTheWindowForEveryLaterLoad)
{
    prep().extendPrepHorizonAndLoad();
    prep().extendPrepHorizonAndLoad();
    // Both loads have to be over before the next one, or the last horizon recorded could belong to
    // one of them.
    ASSERT_TRUE(waitUntil([&] { return horizons.size() == 2 && prep().loadsInFlight() == 0; }));
    load();
    EXPECT_EQ(fields().prepHorizon.value(), 3'628'800.0);
    // After two extensions the window is 3,628,800 seconds, which at 86,400 a day is 42 days. The
    // plain load that follows uses it too.
    EXPECT_EQ(horizons.last(), 3'628'800.0);
    // Outlook did answer here, with no meetings, and the hint to connect Google is shown all the
    // same.
    EXPECT_EQ(fields().lastError.value(), u"Connect Google Calendar first."_s);
}

TEST_F(EventPrepFixture, GoogleMeetingsReadUnderAGrantThatChangedAreNotShown)
{
    const UpcomingMeeting google = meetingAt(u"g"_s, u"Google meeting"_s, clock.now().addDays(1));
    connectGoogle(tokens(u"at-1"_s), std::nullopt);
    // With Outlook out of the way, whatever is listed can only have come from Google.
    microsoftToken.reset();
    googleAnswers = { { 0ms, { google } } };
    load();
    EXPECT_EQ(fields().prepMeetings.value(), QList<UpcomingMeeting> { google });
    EXPECT_EQ(googleTokensRead, QStringList { u"at-1"_s });

    // Reconnected while the read ran: its answer stays unused and the list shown stays.
    const UpcomingMeeting stale = meetingAt(u"stale"_s, u"Stale meeting"_s, clock.now().addDays(2));
    // The reconnect happens inside the read, after its token was handed over. The answer then
    // belongs to a grant that is no longer the current one.
    googleAnswers = { { 0ms, { stale }, false, [&] { connectGoogle(tokens(u"at-2"_s), std::nullopt); } } };
    load();
    EXPECT_EQ(fields().prepMeetings.value(), QList<UpcomingMeeting> { google });

    // A grant of scope version 7 is not read at all.
    connectGoogle(tokens(u"at-3"_s), std::nullopt, { u"calendar"_s }, 7);
    load();
    // The two loads above account for both tokens. The third adds none, although its grant does
    // name the calendar scope.
    EXPECT_EQ(googleTokensRead.size(), 2);
    EXPECT_FALSE(prep().googleHasCalendarScope());
}

TEST_F(EventPrepFixture, PreparingSavesTheContextAsASetAndOneBindingPerMeeting)
{
    ImportedContextFile excerpt = contextFile(u"Past call"_s, u"excerpt"_s);
    // The session id marks the file as an excerpt of a past call, which sets it apart from files
    // the user added.
    excerpt.sourceSessionID = QUuid::createUuid();
    // A thumb with its skin tone is one character, four UTF-16 units.
    seam::setContextFiles(*state, { contextFile(u"Brief"_s, u"pricing \U0001F44D\U0001F3FD"_s), excerpt });
    seam::setContextNotes(*state, u"  ask about renewal  "_s);
    // The brief has 9 characters: 8 for "pricing " and 1 for the emoji, where UTF-16 units would
    // give 12. The notes have 21 with their four outer spaces. The 7 of the excerpt are left out,
    // in line with its being left out of the set.
    EXPECT_EQ(prep().totalContextChars(), 9 + 21);
    const UpcomingMeeting meeting = meetingAt(u"evt-1"_s, u"Acme review"_s, clock.now().addDays(1));

    ASSERT_TRUE(prep().savePreparedContext(meeting, true));
    // Preparing the same meeting again adds a second set but replaces the binding, so the earlier
    // set stays in the list without a binding that points to it.
    ASSERT_TRUE(prep().savePreparedContext(meeting, false));
    const QList<ContextSet> sets = fields().storedContextSets.value();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets.last().name, u"Acme review"_s);
    ASSERT_EQ(sets.last().files.size(), 1) << "past-call excerpts are not kept";
    EXPECT_EQ(sets.last().files.first().name, u"Brief"_s);
    EXPECT_EQ(sets.last().notes, u"  ask about renewal  "_s);
    // The sets are in the settings too, not only in the state on screen.
    EXPECT_EQ(Config::contextSets(state->userDefaults()).size(), 2);

    const QList<EventContextBinding> bindings = fields().eventBindings.value();
    ASSERT_EQ(bindings.size(), 1);
    EXPECT_EQ(bindings.first().eventID, u"evt-1"_s);
    EXPECT_EQ(bindings.first().contextSetID, sets.last().id);
    // The flag follows the latest preparation, which passed false, and not the first, which passed
    // true.
    EXPECT_FALSE(bindings.first().autoApply);
    EXPECT_EQ(bindings.first().preparedAt, clock.now());
    EXPECT_EQ(EventPrepStore::load(u"local"_s, state->userDefaults()).bindings, bindings);
}

TEST_F(EventPrepFixture, UnreadableBindingsAreKeptAsideByTheNextPreparationNeverWrittenOver)
{
    // The element has no contextSetID, which is one of the two keys a binding cannot be read
    // without.
    const QByteArray unreadable = R"([{"eventID":"evt-1"}])";
    state->userDefaults().setData(EventPrepStore::key(u"local"_s), unreadable);
    prep().reloadEventBindings();
    EXPECT_FALSE(prep().bindingsReadable());
    EXPECT_TRUE(fields().eventBindings.value().isEmpty());

    seam::setContextNotes(*state, u"notes"_s);
    EXPECT_TRUE(prep().savePreparedContext(meetingAt(u"evt-2"_s, u"Other"_s, clock.now()), false));
    // The store refuses to save over a list it cannot read, so the old bytes have to move to a key
    // of their own before the new binding can be written.
    EXPECT_EQ(state->userDefaults().data(EventPrepStore::key(u"local"_s) + u".unreadable"_s), unreadable);
    EXPECT_TRUE(prep().bindingsReadable());
    const QList<EventContextBinding> bindings = fields().eventBindings.value();
    ASSERT_EQ(bindings.size(), 1);
    EXPECT_EQ(bindings.first().eventID, u"evt-2"_s);
    EXPECT_EQ(bindings.first().contextSetID, fields().storedContextSets.value().last().id);
}

TEST_F(EventPrepFixture, ARecordingStartAppliesAReadyOfferOnlyIntoAnEmptyCall)
{
    const UpcomingMeeting soon = meetingAt(u"evt-1"_s, u"Acme review"_s, clock.now().addSecs(600));
    seam::setContextFiles(*state, { contextFile(u"Prepared brief"_s, u"pricing"_s) });
    seam::setContextNotes(*state, u"prepared notes"_s);
    ASSERT_TRUE(prep().savePreparedContext(soon, true));
    // The offer needs the meeting among the upcoming ones as well as its binding; either alone
    // would not make it ready.
    seam::setUpcomingMeetings(*state, { soon });

    // Notes of only spaces and line breaks count as empty. In all three cases the offer is ready;
    // what differs is whether the set is also applied.
    const struct
    {
        const char *why;
        QString notes;
        QList<ImportedContextFile> files;
        bool applied;
    } cases[] = {
        { "an empty call takes the set", u"  \n"_s, {}, true },
        { "notes of the user stay", u"my notes"_s, {}, false },
        { "files of the user stay", QString(), { contextFile(u"Mine"_s, u"x"_s) }, false },
    };
    for (const auto &c : cases) {
        // Notes and files are both set again in each round, since the first round fills the call
        // with the prepared set and the later ones would otherwise start from it.
        seam::setContextNotes(*state, c.notes);
        seam::setContextFiles(*state, c.files);
        prep().offerPreparedContextIfNeeded();
        EXPECT_EQ(fields().prepOffer.value().kind, Kind::ready) << c.why;
        EXPECT_EQ(fields().contextNotes.value() == u"prepared notes"_s, c.applied) << c.why;
    }

    // Moved by more than half an hour: offered, never applied by itself.
    EventContextBinding moved = fields().eventBindings.value().first();
    seam::setUpcomingMeetings(*state, { meetingAt(u"evt-1"_s, u"Acme review"_s, clock.now().addSecs(1200)) });
    // The meeting starts in 1200 seconds and the binding says 3001, so they are 1801 seconds
    // apart, one more than half an hour.
    moved.start = clock.now().addSecs(1200 + 1801);
    EventPrepStore::save({ moved }, u"local"_s, state->userDefaults());
    prep().reloadEventBindings();
    seam::setContextNotes(*state, QString());
    // The call is emptied and the binding still asks to be applied by itself, so the moved start
    // is the only thing that can hold the set back.
    seam::setContextFiles(*state, {});
    prep().offerPreparedContextIfNeeded();
    EXPECT_EQ(fields().prepOffer.value().kind, Kind::staleMoved);
    EXPECT_TRUE(fields().contextFiles.value().isEmpty());
}

TEST_F(EventPrepFixture, AnEventIsGoneFromTheCalendarOnlyOnceACalendarWasRead)
{
    // The event began two hours ago and no known meeting has its id. That alone proves nothing
    // while no calendar has been read.
    const EventContextBinding binding { QUuid::createUuid(), u"gone"_s, u"Vendor onboarding"_s,
        clock.now().addSecs(-7200), QUuid::createUuid(), false, clock.now() };
    EventPrepStore::save({ binding }, u"local"_s, state->userDefaults());
    prep().reloadEventBindings();
    EXPECT_EQ(fields().prepOffer.value().kind, Kind::none);

    // One successful read that lacks the event is enough to turn the silence into an offer marked
    // as missing.
    microsoftAnswers = { { 0ms, { meetingAt(u"other"_s, u"Other"_s, clock.now().addDays(1)) } } };
    load();
    EXPECT_EQ(fields().prepOffer.value(), (EventPrepMatcher::Offer { Kind::staleMissing, binding }));
}

TEST_F(EventPrepFixture, TheOffersButtonsFlipAutoApplyAndDeleteTheBindingButNotItsSet)
{
    const UpcomingMeeting soon = meetingAt(u"evt-1"_s, u"Acme review"_s, clock.now().addSecs(600));
    seam::setContextNotes(*state, u"notes"_s);
    seam::setUpcomingMeetings(*state, { soon });
    ASSERT_TRUE(prep().savePreparedContext(soon, false));
    ASSERT_TRUE(prep().savePreparedContext(meetingAt(u"evt-2"_s, u"Later"_s, clock.now().addDays(3)), false));
    // A copy is kept because the change below replaces the offer it comes from.
    const EventContextBinding first = fields().prepOffer.value().binding.value();

    ASSERT_TRUE(prep().setBindingAutoApply(first, true));
    // The offer is worked out again after the change, so its binding carries the new flag without
    // a reload.
    EXPECT_TRUE(fields().prepOffer.value().binding->autoApply);
    EXPECT_EQ(fields().eventBindings.value().last().eventID, u"evt-1"_s) << "a stored change moves to the end";

    ASSERT_TRUE(prep().deleteEventBinding(*fields().prepOffer.value().binding));
    // The other binding is for evt-2, which is not among the upcoming meetings, so no offer takes
    // the place of the deleted one.
    EXPECT_EQ(fields().prepOffer.value().kind, Kind::none);
    EXPECT_EQ(fields().eventBindings.value().size(), 1);
    EXPECT_EQ(fields().storedContextSets.value().size(), 2);
}

TEST_F(EventPrepFixture, ApplyingASetReplacesTheCallsContextAndSkipsSetsOfOtherAccounts)
{
    ContextSet visible { QUuid::createUuid(), u"Prepared"_s, { contextFile(u"Brief"_s, u"text"_s) }, u"set notes"_s,
        std::nullopt };
    ImportedContextFile google = contextFile(u"Doc · Plan"_s, u"plan"_s);
    google.origin = ImportedContextOrigin::googleWorkspace;
    // The set is tied to an account that is not the one in use, while the set above has no account
    // and is open to any.
    ContextSet otherAccount { QUuid::createUuid(), u"Theirs"_s, { google }, QString(), u"account:someone"_s };
    seam::setStoredContextSets(*state, { visible, otherAccount });
    seam::setContextNotes(*state, u"mine"_s);

    prep().applyContextSet(otherAccount.id);
    EXPECT_EQ(fields().contextNotes.value(), u"mine"_s);
    // Choosing a set by hand overwrites notes the user already has, unlike the automatic offer,
    // which leaves them alone.
    prep().applyContextSet(visible.id);
    EXPECT_EQ(fields().contextNotes.value(), u"set notes"_s);
    EXPECT_EQ(fields().contextFiles.value(), visible.files);
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
