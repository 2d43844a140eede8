/*
 * Drives the store in `state` and checks launch loading, settings written back to the defaults,
 * the effects that follow a changed assistant field, notices, and switching connection managers. A
 * test changes a value through a seam setter or a method of one of the store's parts, then reads
 * the store property, the stored default or a counter that the change should move. Rebuilt prompt
 * workflows are seen through one counter, so tests take its value first and compare the
 * difference. Many tests first put a field into a known state, because these setters act on a
 * change and ignore a repeated value.
 */
#include "AppStateTestFixture.h"
#include "BuildSettings.h"
#include "MCP/MCPConnectionFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Audio/Permissions.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Models/ContextSet.h"
#include "Models/QuickPrompt.h"
#include "support/RunAsync.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class StoreState : public test::StoreFixture
{
protected:
    // Hands out the same defaults object that the tests pass to Config, so a value set here is
    // what a load reads, and a write-back can be checked without going through the store.
    static UserDefaults &defaults() { return UserDefaults::standard(); }

    // rebuildPromptWorkflows raises the connected-glossary generation (no run is active here).
    int rebuilds() const { return state->contextState().connectedGlossaryGeneration; }

    // Cancels the pending debounce and lets it end, so no sleeping task outlives the test.
    void tearDownDebounce()
    {
        // No refresh was requested, so there is no task to wait for, and the empty optional must
        // not be dereferenced below.
        if (!state->assistant().blindSpotRefreshDebounce)
            return;
        // The handle is copied out of the store, so the wait below stays on this task even if the
        // store's own field changes after the cancel.
        const AnyTaskHandle debounce = *state->assistant().blindSpotRefreshDebounce;
        debounce.cancel();
        // A cancelled task is not yet a finished one: cancelling only asks it to stop, and the
        // wait gives it the chance to do so.
        EXPECT_TRUE(test::waitUntil([&] { return debounce.isFinished(); }));
    }
};

} // namespace

// --- Launch values -------------------------------------------------------------------------------

TEST_F(StoreState, launchLoadsGiveTheSettingsDefaultsOnAFreshHome)
{
    // As the constructor does it: launch values first, then the observers that write back.
    state.reset();
    // The old store is already destroyed here. Assigning without the reset would build the new
    // store first, with two of them alive over the same defaults for a moment.
    state = std::make_unique<AppState>(AppStateDependencies {});
    state->callContext().loadPresentationSettingsAtLaunch();
    state->callContext().loadSessionIdentityAtLaunch();
    state->assistantSettings().loadUserRolesAtLaunch();
    state->liveWatches().loadLiveWatchSwitchesAtLaunch();
    state->callContext().loadMicrosoftAccountAtLaunch();
    state->assistantSettings().loadGroundingAndPromptSettingsAtLaunch();
    // Both observer calls stay below all the loads. An observer installed earlier would take a
    // loaded value for a change and could write it back, which the last two checks of this test
    // rule out.
    state->assistantSettings().installObservers();
    state->callContext().installObservers();

    // Compared with what Config returns for the same defaults instead of a literal, so this test
    // does not fix what the default appearance is. The selected model below is handled the same
    // way.
    EXPECT_EQ(state->callContext().appAppearance().value(), Config::appAppearance(UserDefaults::standard()));
    EXPECT_TRUE(state->callContext().sendMeetingNotesWithAsks().value());
    EXPECT_EQ(state->callContext().readingTextScale().value(), 1.0);
    EXPECT_FALSE(state->contextState().currentSessionID.isNull());
    EXPECT_FALSE(state->assistant().userRoleID.value());
    EXPECT_EQ(state->assistant().userCustomRole.value(), QString());
    EXPECT_TRUE(state->liveWatches().blindSpotsEnabled().value());
    EXPECT_TRUE(state->liveWatches().agendaCheckingEnabled().value());
    EXPECT_FALSE(state->liveWatches().liveFactCheckingEnabled().value());
    EXPECT_FALSE(state->liveWatches().rhetoricWatchEnabled().value());
    EXPECT_FALSE(state->liveWatches().facilitationWatchEnabled().value());
    EXPECT_EQ(state->callContext().microsoftAccountKind().value(), MicrosoftAccountKind::unknown);
    EXPECT_TRUE(state->assistant().mutedAppIDs.value().isEmpty());
    EXPECT_TRUE(state->assistant().useConnectedAppsInPrompts.value());
    EXPECT_TRUE(state->assistant().groundLedger.value());
    EXPECT_TRUE(state->composer().customPrompts().value().isEmpty());
    EXPECT_TRUE(state->contextState().storedContextSets.value().isEmpty());
    EXPECT_EQ(state->assistant().selectedModelID.value(), Config::selectedModelID(UserDefaults::standard()));
    // Loading is not a change by the user: nothing was written back.
    EXPECT_FALSE(defaults().contains(u"skills.userCustomRole"_s));
    EXPECT_FALSE(defaults().contains(u"grounding.ledger"_s));
}

TEST_F(StoreState, launchLoadsReadStoredSettings)
{
    // The defaults have to be filled before the load calls further down, since each load takes
    // what is stored at that moment. Every value here is non-empty or differs from the fresh-home
    // result above, so a load that did nothing would show.
    defaults().setString(u"skills.userRole"_s, u"pm"_s);
    defaults().setString(u"skills.userCustomRole"_s, u"Head of growth"_s);
    defaults().setBool(u"grounding.ledger"_s, false);
    defaults().setObject(u"apps.muted"_s, QStringList { u"slack"_s, u"notion"_s });
    defaults().setString(u"microsoft.accountKind"_s, u"workOrSchool"_s);
    Config::setConnectedAppsGroundingEnabled(false, UserDefaults::standard());

    state->assistantSettings().loadUserRolesAtLaunch();
    state->assistantSettings().loadGroundingAndPromptSettingsAtLaunch();
    state->callContext().loadMicrosoftAccountAtLaunch();
    EXPECT_EQ(state->assistant().userRoleID.value(), u"pm"_s);
    EXPECT_EQ(state->assistant().userCustomRole.value(), u"Head of growth"_s);
    EXPECT_FALSE(state->assistant().groundLedger.value());
    EXPECT_FALSE(state->assistant().useConnectedAppsInPrompts.value());
    // Stored as a list but held as a set, so the order in the defaults has no bearing on the
    // result.
    EXPECT_EQ(state->assistant().mutedAppIDs.value(), (QSet<QString> { u"slack"_s, u"notion"_s }));
    EXPECT_EQ(state->callContext().microsoftAccountKind().value(), MicrosoftAccountKind::workOrSchool);
}

TEST_F(StoreState, theWindowStartupReadsThePermissionsShowsTheLiveScreenAndMovesOnboardingOnOnce)
{
    struct Case
    {
        const char *name;
        std::optional<qint64> storedVersion;
        qint64 expectedVersion;
    };
    // Startup raises the stored version to 2 and never lowers it: absent becomes 2, 1 becomes 2, 2
    // stays, and 5 stays 5. Writing 2 without a comparison would break the last case.
    const Case cases[] = {
        { "first launch", std::nullopt, 2 },
        { "an older onboarding", 1, 2 },
        { "already moved on", 2, 2 },
        { "a later onboarding stays", 5, 5 },
    };
    // Defaults outlast a turn of this loop, and the turn before leaves its own version behind, so
    // each case sets or removes the key itself.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.storedVersion)
            defaults().setInteger(Config::Keys::onboardingStateVersion, *c.storedVersion);
        else
            defaults().removeObject(Config::Keys::onboardingStateVersion);
        // The two overrides answer in place of the system's permission queries. They give opposite
        // results, microphone denied and screen recording granted, so mixing the two up would fail
        // the checks below.
        AppStateDependencies dependencies;
        dependencies.hooks.microphonePermissionOverride
            = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::denied; };
        dependencies.hooks.screenRecordingPermissionOverride = [](TaskContext) -> QCoro::Task<bool> { co_return true; };
        // The dependencies are moved into the new store, so both hooks must be set before this
        // call.
        rebuildStore(std::move(dependencies));
        // Leaves the live screen on purpose: otherwise the check after startup would also pass if
        // startup never touched the navigation.
        state->navigation().showScreen(AppScreen::apps);
        // Written after the store was rebuilt, so the dismissed id has to be picked up by the
        // startup run and not while the store is constructed.
        defaults().setStringList(u"focus.dismissedMeetings"_s, { u"evt-1"_s });

        test::runAsync(state->callContext().runWindowStartup(TaskContext()));

        EXPECT_EQ(state->navigation().appScreen().value(), AppScreen::live);
        EXPECT_FALSE(state->recording().micGranted().value());
        EXPECT_TRUE(state->recording().screenRecordingGranted().value());
        EXPECT_TRUE(state->recording().systemCaptureGranted().value()) << "screen capture covers the far side";
        // A missing key turns into -1, which no case expects, so a startup that writes no version
        // fails on the first launch.
        EXPECT_EQ(defaults().integer(Config::Keys::onboardingStateVersion).value_or(-1), c.expectedVersion);
        EXPECT_EQ(state->contextState().dismissedMeetingIDs.value(), QSet<QString> { u"evt-1"_s });
    }
}

// --- Settings written back -----------------------------------------------------------------------

TEST_F(StoreState, roleFieldsAreWrittenBackAndAnAbsentRoleRemovesTheKey)
{
    test::seam::setUserRoleID(*state, u"engineer"_s);
    EXPECT_EQ(defaults().string(u"skills.userRole"_s), u"engineer"_s);
    test::seam::setUserRoleID(*state, std::nullopt);
    // Asks for the key itself, because an empty string left under it would still count as a stored
    // role.
    EXPECT_FALSE(defaults().contains(u"skills.userRole"_s));
    test::seam::setUserCustomRole(*state, u"Staff engineer"_s);
    EXPECT_EQ(defaults().string(u"skills.userCustomRole"_s), u"Staff engineer"_s);
}

TEST_F(StoreState, theSelectedModelIsWrittenBack)
{
    // The first call only makes sure that the second one is a change, whatever model was selected
    // before.
    test::seam::setSelectedModelID(*state, u"auto"_s);
    test::seam::setSelectedModelID(*state, u"council:us"_s);
    EXPECT_EQ(Config::selectedModelID(UserDefaults::standard()), u"council:us"_s);
}

TEST_F(StoreState, theLedgerSwitchIsWrittenBackAndAChangeRebuildsTheWorkflows)
{
    // Puts the switch at a known true before the counters are read, so that setting it to false is
    // one real change. From revision r and rebuild count b the change gives r + 1 and b + 1, and
    // the second false leaves the count at b + 1.
    test::seam::setGroundLedger(*state, true);
    const int before = rebuilds();
    const quint64 revision = state->assistant().syntheticCallReplayGroundingRevision;
    test::seam::setGroundLedger(*state, false);
    EXPECT_EQ(defaults().boolean(u"grounding.ledger"_s), false);
    EXPECT_EQ(state->assistant().syntheticCallReplayGroundingRevision, revision + 1);
    EXPECT_EQ(rebuilds(), before + 1);
    test::seam::setGroundLedger(*state, false);
    EXPECT_EQ(rebuilds(), before + 1);
}

TEST_F(StoreState, connectedAppsAreAlwaysPersistedButOnlyAChangeRaisesTheRevision)
{
    // Fixes the held value at true and takes the counters afterwards, so whatever this first call
    // raises is not counted.
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    const quint64 revision = state->assistant().syntheticCallReplayGroundingRevision;
    const int generation = state->liveWatches().blindSpotGeneration();
    const int before = rebuilds();

    // Same value, stored setting flipped behind its back: persisted again, nothing raised.
    Config::setConnectedAppsGroundingEnabled(false, UserDefaults::standard());
    // This setter writes to the defaults even when the held value stays the same, which repairs a
    // stored false that no longer matches the held true. The counters depend on the held value
    // alone and therefore stay put.
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    EXPECT_TRUE(Config::connectedAppsGroundingEnabled(UserDefaults::standard()));
    EXPECT_EQ(state->assistant().syntheticCallReplayGroundingRevision, revision);
    EXPECT_EQ(rebuilds(), before);

    // Gives the opportunity run a message and a running flag, so the checks below can tell that
    // switching connected apps off cleared both.
    test::seam::setOpportunityStatusMessage(*state, u"Checking Notion"_s);
    test::seam::setOpportunityIsRunning(*state, true);
    // A real change, true to false. Besides the write it raises the revision, the rebuild count
    // and the blind-spot generation by one each, and leaves a profile refresh pending.
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    EXPECT_FALSE(Config::connectedAppsGroundingEnabled(UserDefaults::standard()));
    EXPECT_EQ(state->assistant().syntheticCallReplayGroundingRevision, revision + 1);
    EXPECT_EQ(rebuilds(), before + 1);
    EXPECT_EQ(state->liveWatches().blindSpotGeneration(), generation + 1);
    EXPECT_FALSE(state->assistant().opportunityStatusMessage.value());
    EXPECT_FALSE(state->assistant().opportunityIsRunning.value());
    EXPECT_TRUE(state->assistant().blindSpotProfileRefreshPending);
}

TEST_F(StoreState, rebuildingWorkflowsResetsGlossaryProposalsOnlyWhenNoRunIsActive)
{
    test::seam::setGroundingCache(*state, { { u"q"_s, {} } });
    test::seam::setConnectedGlossarySuggestions(*state, QList<ConnectedGlossarySuggestion> { { .term = u"Kafka"_s } });
    test::seam::setConnectedGlossarySuggestionStatus(*state, appstate::ConnectedGlossarySuggestionStatus::ready);
    // Any id here marks a glossary run as active. A rebuild then still empties the grounding cache
    // but keeps the suggestion; once the id is gone, the next rebuild drops the suggestion and
    // sets the status back to idle.
    test::seam::setConnectedGlossaryActiveRunID(*state, QUuid::createUuid());
    state->grounding().rebuildPromptWorkflows();
    EXPECT_TRUE(state->grounding().cache().isEmpty());
    EXPECT_EQ(state->contextState().connectedGlossarySuggestions.value().size(), 1);

    test::seam::setConnectedGlossaryActiveRunID(*state, std::nullopt);
    state->grounding().rebuildPromptWorkflows();
    EXPECT_TRUE(state->contextState().connectedGlossarySuggestions.value().isEmpty());
    EXPECT_EQ(state->contextState().connectedGlossarySuggestionStatus.value(),
        appstate::ConnectedGlossarySuggestionStatus::idle);
}

TEST_F(StoreState, settingTheAccountConnectionToItsValueDoesNotRebuildTheWorkflows)
{
    const int before = rebuilds();
    // The store starts out disconnected, so false is no change and the count stays. The first true
    // raises it by one and the repeated true adds nothing.
    test::seam::setKestromConnected(*state, false);
    EXPECT_EQ(rebuilds(), before);
    test::seam::setKestromConnected(*state, true);
    EXPECT_EQ(rebuilds(), before + 1);
    test::seam::setKestromConnected(*state, true);
    EXPECT_EQ(rebuilds(), before + 1);
}

// --- Assistant observers --------------------------------------------------------------------------

TEST_F(StoreState, socraticCountsResetOnEveryChangeOnly)
{
    // Follow the exchange count: 3 survives setting the mode to off because it is off already,
    // turning it on gives 0, a new 2 survives a second on, and turning it off gives 0 again. The
    // reset hangs on the change, not on the direction.
    test::seam::setSocraticExchanges(*state, 3);
    test::seam::setSocraticBrokenOut(*state, true);
    test::seam::setSocraticModeEnabled(*state, false);
    EXPECT_EQ(state->assistant().socraticExchanges.value(), 3);
    test::seam::setSocraticModeEnabled(*state, true);
    EXPECT_EQ(state->assistant().socraticExchanges.value(), 0);
    EXPECT_FALSE(state->assistant().socraticBrokenOut.value());
    test::seam::setSocraticExchanges(*state, 2);
    test::seam::setSocraticModeEnabled(*state, true);
    EXPECT_EQ(state->assistant().socraticExchanges.value(), 2);
    test::seam::setSocraticModeEnabled(*state, false);
    EXPECT_EQ(state->assistant().socraticExchanges.value(), 0);
}

TEST_F(StoreState, aProposedGoalKeepsItsMarkAndAUserEditClearsIt)
{
    test::seam::setGoalWasProposed(*state, true);
    // While this flag is up, a goal change counts as the proposal being applied and keeps the
    // mark. It must come down again before the later edits, or they would keep the mark too.
    test::seam::setIsApplyingProposedGoal(*state, true);
    state->liveWatches().setCallGoal(u"Agree the Q3 budget"_s);
    test::seam::setIsApplyingProposedGoal(*state, false);
    EXPECT_TRUE(state->assistant().goalWasProposed.value());
    // Changing the goal also asks for a blind-spot refresh, which leaves a debounce task waiting.
    // That is why this test ends with tearDownDebounce.
    EXPECT_TRUE(state->assistant().blindSpotRefreshDebounce);

    state->liveWatches().setCallGoal(u"Agree the Q3 budget"_s); // no change: still proposed
    EXPECT_TRUE(state->assistant().goalWasProposed.value());
    state->liveWatches().setCallGoal(u"Agree the Q4 budget"_s);
    EXPECT_FALSE(state->assistant().goalWasProposed.value());
    EXPECT_EQ(state->assistant().callGoal.value(), u"Agree the Q4 budget"_s);
    tearDownDebounce();
}

TEST_F(StoreState, aNewRefreshRequestReplacesThePendingDebounce)
{
    state->liveWatches().requestBlindSpotRefresh();
    // Copied before the second request, which puts another handle into the store's field. Without
    // the copy, the replaced task could no longer be looked at.
    const AnyTaskHandle first = *state->assistant().blindSpotRefreshDebounce;
    state->liveWatches().requestBlindSpotRefresh();
    EXPECT_TRUE(first.isCancelled());
    EXPECT_TRUE(test::waitUntil([&] { return first.isFinished(); }));
    EXPECT_FALSE(state->assistant().blindSpotRefreshDebounce->isCancelled());
    tearDownDebounce();
}

TEST_F(StoreState, streamingOnStartsATraceOnceForEachAnswerRun)
{
    defaults().setString(u"privacy.redactionTerms"_s, u"Project Falcon"_s);
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::id, QUuid::createUuid());
    test::seam::setAnswerRunGeneration(*state, 1);
    // Leaves a used trace behind, one step and a sequence of 5, so that starting to stream has
    // something to clear.
    test::seam::setStepSeq(*state, 5);
    test::seam::setWorkflowSteps(*state, QList<WorkflowStep> { WorkflowStep {} });
    test::seam::setAnswerStreaming(*state, true);
    EXPECT_TRUE(state->liveAnswer().workflowSteps().value().isEmpty());
    EXPECT_EQ(state->liveAnswer().stepSeq(), 0);
    ASSERT_TRUE(state->liveAnswer().activity().value());
    EXPECT_TRUE(state->liveAnswer().activity().value()->isEmpty());
    // The trace belongs to the pair of answer id and run generation. Streaming that starts again
    // with the same pair continues the trace; the loop in the next test uses a new id to get an
    // empty one.
    EXPECT_EQ(state->liveAnswer().activityOwner(), std::make_pair(*state->liveAnswer().answer().value().id, 1));

    // Off and on again for the same answer and generation: the trace is kept.
    test::seam::setAnswerStage(*state, u"Reading the transcript"_s);
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"Done."_s);
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::status, AIExchangeStatus::succeeded);
    test::seam::setAnswerStreaming(*state, false);
    test::seam::setAnswerStreaming(*state, true);
    // The one step from the stage set above is still there. A restarted trace would have come back
    // empty.
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().size(), 1);
}

TEST_F(StoreState, streamingOffFinishesOpenStepsByHowTheAnswerEnded)
{
    struct Case
    {
        const char *name;
        std::optional<AIExchangeStatus> status;
        QString answer;
        WorkflowStep::Status expected;
    };
    // The status decides first and the text only matters without one. The cancelled case has no
    // text and still ends as cancelled, while text of nothing but spaces and a line break, with no
    // status, counts as failed. A superseded answer closes its step as cancelled even though some
    // text had arrived.
    const Case cases[] = {
        { "blank answer, no status", std::nullopt, u"  \n"_s, WorkflowStep::Status::failed },
        { "failed", AIExchangeStatus::failed, u"partial"_s, WorkflowStep::Status::failed },
        { "cancelled", AIExchangeStatus::cancelled, QString(), WorkflowStep::Status::cancelled },
        { "superseded", AIExchangeStatus::superseded, u"x"_s, WorkflowStep::Status::cancelled },
        { "succeeded", AIExchangeStatus::succeeded, u"Answer"_s, WorkflowStep::Status::succeeded },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id in each turn starts a new trace, which is why the step count below is 1 in
        // every case instead of growing.
        test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::id, QUuid::createUuid());
        test::seam::setAnswerStreaming(*state, true);
        test::seam::setAnswerStage(*state, u"Thinking"_s);
        test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, c.answer);
        test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::status, c.status);
        // Text and status have to be in place before streaming goes off, because the open step is
        // closed at that moment from what the answer then holds.
        test::seam::setAnswerStreaming(*state, false);
        ASSERT_EQ(state->liveAnswer().workflowSteps().value().size(), 1);
        EXPECT_EQ(state->liveAnswer().workflowSteps().value().first().status, c.expected);
        // Clears the stage for the next turn, as setting the same stage text twice in a row
        // records no step.
        test::seam::setAnswerStage(*state, std::nullopt);
    }
}

TEST_F(StoreState, anEmptyOrRepeatedStageRecordsNothing)
{
    test::seam::setAnswerStage(*state, u""_s);
    EXPECT_TRUE(state->liveAnswer().workflowSteps().value().isEmpty());
    test::seam::setAnswerStage(*state, u"Searching Notion"_s);
    test::seam::setAnswerStage(*state, u"Searching Notion"_s);
    ASSERT_EQ(state->liveAnswer().workflowSteps().value().size(), 1);
    // A different stage closes the running step as succeeded and opens a new one, so only the last
    // step is still running.
    test::seam::setAnswerStage(*state, u"Writing"_s);
    const QList<WorkflowStep> steps = state->liveAnswer().workflowSteps().value();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps.at(0).status, WorkflowStep::Status::succeeded);
    EXPECT_EQ(steps.at(1).label, u"Writing"_s);
    EXPECT_EQ(steps.at(1).status, WorkflowStep::Status::running);
}

// --- Notices ---------------------------------------------------------------------------------------

TEST_F(StoreState, mandatoryNoticesAreOneAtATimeAndOnlyWithTheHooksBuiltIn)
{
    // The driver's entry presents only in a build with the hooks.
    EXPECT_EQ(state->callContext().debugPresentMandatoryNotice(u"n1"_s, u"Recording is on"_s),
        BuildSettings::liveTestHooksEnabled);
    EXPECT_EQ(state->callContext().liveTestMandatoryNotice().value().has_value(), BuildSettings::liveTestHooksEnabled);
    // With the hooks built in, the entry above has left n1 on display. It must go first, since a
    // second notice is refused while one is shown.
    if (BuildSettings::liveTestHooksEnabled)
        EXPECT_TRUE(state->callContext().clearMandatoryNotice(u"n1"_s, true));

    EXPECT_FALSE(state->callContext().presentMandatoryNotice(QString(), u"x"_s, true));
    // Passing true as the last argument makes the rest of this test independent of the build's own
    // setting. The empty id just above is refused in spite of it.
    EXPECT_TRUE(state->callContext().presentMandatoryNotice(u"n1"_s, u"Recording is on"_s, true));
    EXPECT_FALSE(state->callContext().presentMandatoryNotice(u"n2"_s, u"Other"_s, true));
    // The refused n2 has neither replaced nor altered the notice already shown.
    EXPECT_EQ(state->callContext().liveTestMandatoryNotice().value(),
        (appstate::LiveTestMandatoryNotice { u"n1"_s, u"Recording is on"_s }));

    // Clearing needs both the flag and the id of the notice on display. The two refusals leave n1
    // in place, or the third call would have nothing to clear.
    EXPECT_FALSE(state->callContext().clearMandatoryNotice(u"n1"_s, false));
    EXPECT_FALSE(state->callContext().clearMandatoryNotice(u"n2"_s, true));
    EXPECT_TRUE(state->callContext().clearMandatoryNotice(u"n1"_s, true));
    EXPECT_FALSE(state->callContext().liveTestMandatoryNotice().value());
}

TEST_F(StoreState, theWorkflowDesignerFollowsTheAttachedManagersCapabilities)
{
    QList<bool> ownershipRefreshes;
    appstate::AccountSessionHandlers handlers;
    // Notes the refresh flag of each ownership call. The list is compared at the end, after two
    // attachments and one detachment.
    handlers.enforceContextOwnership = [&](bool refreshManager, bool) { ownershipRefreshes.append(refreshManager); };
    state->accountScope().installSessionHandlers(std::move(handlers));
    // Both managers live on the test's stack and the store is given their address, so it has to
    // let go of them before the test returns. The final setMCP(nullptr) does that.
    MCPConnectionManager first { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    // Gives the first manager a callback, so that finding none after the replacement shows that
    // the store took it off the manager it left.
    first.setCredentialBoundaryDidBecomeHealthy([] {});
    state->assistantSettings().setMCP(&first);
    EXPECT_EQ(state->assistant().mcp.data(), &first);
    // Read after attaching, because setMCP can rebuild on its own and that must not be counted as
    // a capability change.
    const int attached = rebuilds();
    MCPConnectionFixture::setCapabilityRevision(first, 1);
    MCPConnectionFixture::setCapabilityRevision(first, 1); // the same revision again: no rebuild
    EXPECT_EQ(rebuilds(), attached + 1);

    MCPConnectionManager second { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    state->assistantSettings().setMCP(&second);
    EXPECT_FALSE(first.credentialBoundaryDidBecomeHealthy());
    // A new starting point R after the swap. The old manager's revision 2 leaves R alone, the new
    // one's 5 gives R + 1, the detach gives R + 2, and the detached manager's 6 adds nothing.
    const int replaced = rebuilds();
    MCPConnectionFixture::setCapabilityRevision(first, 2);
    EXPECT_EQ(rebuilds(), replaced);
    MCPConnectionFixture::setCapabilityRevision(second, 5);
    EXPECT_EQ(rebuilds(), replaced + 1);

    state->assistantSettings().setMCP(nullptr);
    MCPConnectionFixture::setCapabilityRevision(second, 6);
    EXPECT_EQ(rebuilds(), replaced + 2); // the detach itself rebuilt once, the change did not
    EXPECT_FALSE(state->assistantSettings().followsConnectorCapabilities());
    // Ownership is enforced each time, refreshing the manager only when there is one.
    EXPECT_EQ(ownershipRefreshes, (QList<bool> { true, true, false }));
}

} // namespace VELMORA_UNITY_ID
