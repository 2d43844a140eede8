/*
 * Exercises the engine facade over a real store: the ladder of on-device models, performance
 * notices and their remedies, engine picks, preparation failures and recorded transitions.
 * Commands go through the facade into the store and the user defaults, and changed values come
 * back as signals after a turn of the event loop. The tests therefore run a turn after a change
 * before reading the facade, and use signal spies to check that one change is announced once.
 * States that are hard to reach by commands are seeded directly into the store.
 */
#include "Presentation/EngineFacade.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "FacadeTestFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/TranscriptionService.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Engine = EngineFacade::Engine;
using Action = EngineFacade::NoticeAction;

// The states no store operation reaches from a fresh store; the only direct writes of this file.
struct Seed
{
    // An empty field means the state is left alone, so a test names just the states it wants to
    // write.
    std::optional<TranscriptionEngine> selected;
    std::optional<appstate::RecordingStatus> status;
    std::optional<appstate::TranscriptionState> preparation;
    // The outer optional says whether to write at all, the inner one is the value written. An
    // engaged outer with an empty inner would clear the notice; the pending change below works the
    // same way.
    std::optional<std::optional<TranscriptionPerformanceNotice>> notice;
    std::optional<std::optional<TranscriptionEngine>> pending;
};

// Writes the named states in a fixed order and runs no turn itself, so callers do that before they
// read the facade.
void seed(AppState &store, const Seed &values)
{
    if (values.selected)
        appstate::StoreTestSeam::setSelectedTranscriptionEngine(store, *values.selected);
    if (values.status)
        appstate::StoreTestSeam::setStatus(store, *values.status);
    if (values.preparation)
        appstate::StoreTestSeam::setTranscriptionState(store, *values.preparation);
    if (values.notice)
        appstate::StoreTestSeam::setTranscriptionPerformanceNotice(store, *values.notice);
    if (values.pending)
        appstate::StoreTestSeam::setPendingEngineChange(store, *values.pending);
}

class EngineFacadeTest : public test::FacadeTest<EngineFacade>
{
protected:
    // Starts every test on the on-device route with the "small" model. The base fixture is
    // complete before this body runs, so the turn lets the facade catch up with the settings just
    // written.
    EngineFacadeTest()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setString(u"transcription.engine"_s, u"local"_s);
        defaults.setString(u"transcription.localModelProvenance"_s, u"user"_s);
        defaults.setString(u"transcription.localModel"_s, u"small"_s);
        turn();
    }
};

// The ladder used here is "base" (Basic), "small" (Better) and "large-v3-v20240930" (Best).
// Starting at Better, the test steps up, back down, and then to the bottom through the settings.
TEST_F(EngineFacadeTest, aStepUpTheLadderIsAnnouncedOnceAfterItWithEveryOfferAlreadyMoved)
{
    EXPECT_EQ(facade.selectedEngine(), Engine::local);
    EXPECT_EQ(facade.activeLocalModelTitle(), u"Better"_s);
    // Held as a copy, because its caution text is compared with the notice after the step, when
    // the facade no longer offers an upgrade.
    const LocalModelStep upgrade = facade.localRecognitionUpgrade();
    ASSERT_TRUE(upgrade.offered);
    EXPECT_EQ(upgrade.targetModel, u"large-v3-v20240930"_s);
    EXPECT_EQ(upgrade.targetTitle, u"Best"_s);
    EXPECT_TRUE(upgrade.caution.startsWith(u"Best catches more names"_s)) << upgrade.caution.toStdString();
    EXPECT_EQ(facade.localRecognitionReduction().targetTitle, u"Basic"_s);

    QSignalSpy notice(&facade, &EngineFacade::hasPerformanceNoticeChanged);
    QSignalSpy offers(&facade, &EngineFacade::localRecognitionUpgradeChanged);
    QSignalSpy reduction(&facade, &EngineFacade::localRecognitionReductionChanged);
    QSignalSpy title(&facade, &EngineFacade::activeLocalModelTitleChanged);
    QString reductionSeenWithNotice;
    // Reads another property from inside the notice's signal. After the step up to Best the next
    // step down is "small"; an older value here would mean that signals go out before all
    // properties are updated.
    QObject::connect(&facade, &EngineFacade::hasPerformanceNoticeChanged,
        [&] { reductionSeenWithNotice = facade.localRecognitionReduction().targetModel; });

    // The step is taken at once, but its signals wait for the next turn, which is why the count
    // straight after it is zero.
    ASSERT_TRUE(facade.enhanceLocalRecognition());
    EXPECT_EQ(notice.count(), 0) << "nothing is announced inside the store's operation";
    turn();
    EXPECT_EQ(notice.count(), 1);
    EXPECT_EQ(offers.count(), 1);
    EXPECT_EQ(reduction.count(), 1);
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(reductionSeenWithNotice, u"small"_s) << "every property holds its new value at the first announcement";
    EXPECT_FALSE(facade.localRecognitionUpgrade().offered) << "the top of the ladder offers no step up";
    EXPECT_EQ(facade.activeLocalModelTitle(), u"Best"_s);
    // The notice after the step repeats the caution that came with the offer. It has no remedy, so
    // its label is empty.
    EXPECT_EQ(facade.performanceMessage(), upgrade.caution);
    EXPECT_EQ(facade.performanceAction(), Action::none);
    EXPECT_TRUE(facade.performanceActionLabel().isEmpty());

    ASSERT_TRUE(facade.reduceLocalRecognition());
    turn();
    EXPECT_EQ(facade.activeLocalModelTitle(), u"Better"_s);
    // The step is also written to the user defaults, so the choice is not held by the facade
    // alone.
    EXPECT_EQ(UserDefaults::standard().string(u"transcription.localModel"_s), u"small"_s);

    // A model changed in the settings, not by the store, moves the offers too.
    UserDefaults::standard().setString(u"transcription.localModel"_s, u"base"_s);
    turn();
    EXPECT_FALSE(facade.localRecognitionReduction().offered) << "the bottom of the ladder offers no step down";
    // From "base" the next step up is "small", titled Better: the ladder moves one rung at a time.
    EXPECT_EQ(facade.localRecognitionUpgrade().targetTitle, u"Better"_s);

    // Off the on-device route there are neither steps nor a model title.
    seed(store, { .selected = TranscriptionEngine::deepgram });
    // Seeding the engine leaves the local model setting as it was, so the empty offers and title
    // below come from the route and not from a missing model.
    turn();
    EXPECT_EQ(facade.selectedEngine(), Engine::deepgram);
    EXPECT_FALSE(facade.localRecognitionUpgrade().offered);
    EXPECT_FALSE(facade.localRecognitionReduction().offered);
    EXPECT_TRUE(facade.activeLocalModelTitle().isEmpty());
}

// The first part follows a notice from the engine's advice to its remedy; the table then covers
// the other remedies by seeding notices directly.
TEST_F(EngineFacadeTest, eachNoticeRemedyIsLabelledAndReachesTheStore)
{
    // The engine's own advice, through the store.
    store.engineSelection().applyTranscriptionPerformanceRecommendation(
        TranscriptionPerformanceRecommendation::lighterLocalModel(u"small"_s, u"base"_s));
    turn();
    ASSERT_TRUE(facade.hasPerformanceNotice());
    EXPECT_EQ(facade.performanceAction(), Action::useLighterLocalModel);
    EXPECT_EQ(facade.performanceActionModel(), u"base"_s);
    // The label uses the model's title, Basic for "base", while the action carries the model id.
    EXPECT_EQ(facade.performanceActionLabel(), u"Use Basic"_s);
    // Taking the remedy applies the lighter model and removes the notice, as both the facade and
    // the setting show after the turn.
    facade.performPerformanceNoticeAction();
    turn();
    EXPECT_FALSE(facade.hasPerformanceNotice());
    EXPECT_EQ(UserDefaults::standard().string(u"transcription.localModel"_s), u"base"_s);

    using Make = TranscriptionPerformanceNotice::Action;
    struct Case
    {
        const char *name;
        Make action;
        QString label;
        // Whether the notice is gone after its remedy was performed; a remedy that could not be
        // applied or does nothing leaves it standing.
        bool clears;
    };
    const Case cases[] = {
        { "an unknown lighter model is named by its id", Make::makeUseLighterLocalModel(u"tiny-x"_s), u"Use tiny-x"_s,
            false },
        { "automatic language", Make::makeUseAutomaticTranscriptionLanguage(), u"Switch to Auto"_s, true },
        { "the cloud waits for a store operation", Make::makeUseDeepgram(), u"Use Deepgram next recording"_s, false },
        { "no remedy", Make::makeNone(), QString(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row writes its own notice over whatever the row before left, so rows that do not
        // clear theirs cannot affect the next.
        seed(store, { .notice = TranscriptionPerformanceNotice { u"Captions are behind."_s, c.action } });
        turn();
        EXPECT_EQ(facade.performanceMessage(), u"Captions are behind."_s);
        EXPECT_EQ(facade.performanceActionLabel(), c.label);
        facade.performPerformanceNoticeAction();
        turn();
        EXPECT_EQ(facade.hasPerformanceNotice(), !c.clears);
    }
    // Left behind by the automatic language row, which stores "multi"; the rows after it do not
    // touch the language.
    EXPECT_EQ(UserDefaults::standard().string(u"transcription.language"_s), u"multi"_s);
}

TEST_F(EngineFacadeTest, aRefusedPickLeavesTheSelectionAndTheHintSaysWhyAChangeWaits)
{
    // Signed out: the cloud route cannot run and the store refuses it with a reason.
    const QList<EngineOption> options = facade.engineOptions();
    ASSERT_FALSE(options.isEmpty());
    EXPECT_EQ(options.first(), (EngineOption { Engine::local, true, {} }));
    // Looks the cloud route up by engine, so the test does not depend on its place in the list.
    // The check against cend() has to stop the test before the iterator is dereferenced.
    const auto cloud = std::find_if(
        options.cbegin(), options.cend(), [](const EngineOption &o) { return o.engine == Engine::deepgram; });
    ASSERT_NE(cloud, options.cend());
    EXPECT_FALSE(cloud->available);
    QSignalSpy selected(&facade, &EngineFacade::selectedEngineChanged);
    // A refusal shows in three places: the return value is false, the selection stays with no
    // change signal, and the store records an error.
    EXPECT_FALSE(facade.selectTranscriptionEngine(Engine::deepgram));
    turn();
    EXPECT_EQ(facade.selectedEngine(), Engine::local);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_TRUE(store.contextState().lastError.value().has_value());

    // Only starting and paused give a hint. Recording and idle expect an empty text, which also
    // proves that the hint goes away once the state moves on from paused.
    const std::pair<appstate::RecordingStatus, QString> hints[] = {
        { appstate::RecordingStatus::starting,
            u"This recording is still starting — the engine can change once it is running."_s },
        { appstate::RecordingStatus::paused, u"Resume the recording to change what transcribes it."_s },
        { appstate::RecordingStatus::recording, QString() },
        { appstate::RecordingStatus::idle, QString() },
    };
    for (const auto &[status, hint] : hints) {
        seed(store, { .status = status });
        turn();
        EXPECT_EQ(facade.engineChangeHint(), hint) << int(status.kind);
    }

    // The pending engine is kept apart from the selected one, so a change can wait without the
    // selection moving.
    seed(store, { .pending = TranscriptionEngine::deepgram });
    turn();
    EXPECT_TRUE(facade.hasPendingEngineChange());
    EXPECT_EQ(facade.pendingEngine(), Engine::deepgram);
}

// A failure is announced on entering the failed state, not for every new reason, while transitions
// are announced one by one and not merged within a turn.
TEST_F(EngineFacadeTest, aFailedPreparationAndEachNewTransitionAreEventsOnce)
{
    QSignalSpy failed(&facade, &EngineFacade::preparationFailed);
    QSignalSpy recorded(&facade, &EngineFacade::engineTransitionRecorded);

    seed(store, { .preparation = appstate::TranscriptionState::makeFailed(u"No disk space."_s) });
    // Both records are made before a single turn, so two signals afterwards show that the facade
    // works through all new records and not just the newest.
    store.engineSelection().recordEngineTransition(u"local:small"_s, u"deepgram"_s, u"Switched."_s);
    store.engineSelection().recordEngineTransition(u"deepgram"_s, u"local:small"_s, u"Stream failed."_s);
    turn();
    EXPECT_EQ(facade.preparation(), EngineFacade::Preparation::failed);
    EXPECT_EQ(facade.preparationFailure(), u"No disk space."_s);
    // Asserted rather than expected, since the next line reads the first recorded signal.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), u"No disk space."_s);
    ASSERT_EQ(recorded.count(), 2) << "each record appended in the turn is one event, in order";
    EXPECT_EQ(recorded.at(1).at(0).value<EngineTransitionRecord>().reason, u"Stream failed."_s);
    EXPECT_EQ(facade.engineTransitions().size(), 2);

    // Still failing, with another reason: no second event; ready clears the reason.
    seed(store, { .preparation = appstate::TranscriptionState::makeFailed(u"Other."_s) });
    turn();
    EXPECT_EQ(failed.count(), 1);
    // Leaving the failed state clears the reason, so a text from an earlier failure is not shown
    // beside a ready engine.
    seed(store, { .preparation = appstate::TranscriptionState(appstate::TranscriptionState::ready) });
    turn();
    EXPECT_EQ(facade.preparation(), EngineFacade::Preparation::ready);
    EXPECT_TRUE(facade.preparationFailure().isEmpty());
}

// Follows the reason shown for the cloud route through three stages: signed out, signed in, and
// signed out again.
TEST_F(EngineFacadeTest, anUnavailableRouteSaysWhyFromTheSessionHeldNow)
{
    // Asks the facade afresh on every call, so each check sees the current options. If the route
    // were missing, a default option would come back and the first comparison would fail.
    const auto cloud = [&] {
        for (const EngineOption &option : facade.engineOptions())
            if (option.engine == Engine::deepgram)
                return option;
        return EngineOption {};
    };
    EXPECT_EQ(cloud(), (EngineOption { Engine::deepgram, false, u"Sign in to use cloud captions"_s }));
    EXPECT_TRUE(facade.engineOptions().first().unavailableReason.isEmpty()) << "the local route can always run";

    KestromSession session;
    session.accessToken = u"at-1"_s;
    session.email = u"ana@example.com"_s;
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    // The session lives in the credential cache and the connected flag in the store, so the test
    // sets both and later clears both. The cache is not a member of the fixture, so it would not
    // be reset with it.
    Config::credentialCache().setKestromSession(session);
    appstate::StoreTestSeam::setKestromConnected(store, true);
    // Availability depends on the build, so the check is that a reason is given exactly when the
    // route is unavailable.
    turn();
    // With a backend in this build a session makes the cloud route available: no reason then.
    EXPECT_EQ(cloud().available, cloud().unavailableReason.isEmpty());
    if (!cloud().available)
        EXPECT_EQ(cloud().unavailableReason, u"Not available for this account."_s);

    Config::credentialCache().setKestromSession(std::nullopt);
    appstate::StoreTestSeam::setKestromConnected(store, false);
    turn();
    EXPECT_EQ(cloud().unavailableReason, u"Sign in to use cloud captions"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
