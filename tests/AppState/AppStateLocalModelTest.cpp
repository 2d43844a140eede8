/*
 * Checks how the store prepares an on-device transcription model and how it moves between lighter
 * and heavier ones. A scripted engine holds its prewarm open until a test resumes it, so the store
 * can be observed while it prepares, after success and after failure. The later tests leave the
 * engine aside: they write a model and its provenance to the settings, pass in advice or a ladder
 * step, and read back the settings and the notice. Time comes from a manual clock, so after
 * starting or resuming a prewarm the tests settle it before they read a result.
 */
#include "AppStateTestFixture.h"

#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/ConfigKeys.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Transcription/LocalRecognitionBoost.h"
#include "Transcription/TranscriptionService.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An engine whose prewarm finishes when the test says so.
class PrewarmingEngine final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    QCoro::Task<void> prewarm(TaskContext context) override
    {
        ++prewarms;
        co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) { pending.append(c); },
            { .name = "prewarm", .fallback = std::monostate {}, .context = context });
    }
    int prewarms = 0;
    // Oldest first. Tests use `takeFirst()`, which takes the entry out as it is resumed, so the
    // destructor's loop does not resume it a second time.
    QList<CheckedContinuation<void>> pending;
};

// Store with the local engine selected and a `PrewarmingEngine` as its transcriber. Model and
// provenance are not set here; tests that depend on them call `configure` first.
class LocalModel : public StoreFixture
{
protected:
    LocalModel()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.analytics = [this](const AnalyticsEvent &event) { events.append(event); };
        // Reads `installed` at the time of the call, so a test can swap the set after the store
        // has been built.
        dependencies.localModelDownloadedProvider = [this](const QString &id) { return installed.contains(id); };
        rebuildStore(std::move(dependencies));
        test::seam::setTranscriber(*state, engine);
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setBool(Config::Keys::localModelHardwareDefaultV2, true); // no one-time migration
        // The engine is set in two places, the stored setting here and the store's own selection
        // below. Tests change them separately: the speaker-label test writes the setting, the test
        // with another engine changes the selection.
        defaults.setString(Config::Keys::transcriptionEngine, u"local"_s);
        test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::local);
    }
    ~LocalModel() override
    {
        // A prewarm can still be waiting here, for example the second one started in the
        // failed-prewarm test. It is resumed while the store and the engine exist, so its
        // coroutine can run to its end instead of staying suspended.
        while (!engine->pending.isEmpty())
            engine->pending.takeFirst().resume();
        clock.settle();
        state.reset(); // before the clock its tasks sleep on
        clock.settle(); // the cancelled tasks finish, so nothing is left behind
    }
    // Writes the model together with the record of who chose it, because the outcome of advice
    // depends on the pair: `small` with `automatic` is lowered, `small` with `user` leads to a
    // question.
    static void configure(const QString &model, const QString &provenance)
    {
        UserDefaults::standard().setString(Config::Keys::localModel, model);
        UserDefaults::standard().setString(Config::Keys::localModelProvenance, provenance);
    }
    static std::optional<QString> stored(QLatin1String key) { return UserDefaults::standard().string(key); }

    // `state` belongs to the base class and would be destroyed after these members. The store's
    // callbacks read them, which is another reason the destructor resets `state` itself.
    ManualClock clock;
    std::shared_ptr<PrewarmingEngine> engine = std::make_shared<PrewarmingEngine>();
    QList<AnalyticsEvent> events;
    QSet<QString> installed; // the on-device models whose files are on disk
};

using ReadinessOutcome = AnalyticsEvent::ReadinessOutcome;

TEST_F(LocalModel, oneReadinessCycleRunsOnePrewarm)
{
    // Both requests are made before the clock settles, so the second arrives while the first is
    // unfinished and has to join it rather than start another prewarm.
    state->engineSelection().prepareLocalModel();
    state->engineSelection().prepareLocalModel();
    clock.settle();
    EXPECT_EQ(engine->prewarms, 1);
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
        appstate::TranscriptionState(appstate::TranscriptionState::preparing));
    engine->pending.takeFirst().resume();
    clock.settle();
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
        appstate::TranscriptionState(appstate::TranscriptionState::ready));
    state->engineSelection().prepareLocalModel();
    clock.settle();
    EXPECT_EQ(engine->prewarms, 1); // ready: nothing more to do
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], AnalyticsEvent::transcriptionReadiness(ReadinessOutcome::ready, false));
}

TEST_F(LocalModel, aPreparationOfFiveSecondsOrMoreIsReportedCold)
{
    for (const auto &[took, cold] : { std::pair { 5000ms, true }, std::pair { 4900ms, false } }) {
        // The first round ends in the ready state, in which `prepareLocalModel` does nothing. Back
        // at idle, the second round starts a prewarm of its own.
        test::seam::setTranscriptionState(*state, appstate::TranscriptionState(appstate::TranscriptionState::idle));
        events.clear();
        state->engineSelection().prepareLocalModel();
        clock.settle();
        // The prewarm is waiting at this point, so the advance is the whole of the measured time:
        // 5000 ms gives a cold event, 4900 ms one that is not.
        clock.advance(took);
        engine->pending.takeFirst().resume();
        clock.settle();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].cold, cold) << took.count();
    }
}

TEST_F(LocalModel, aFailedPrewarmIsShownAsFailedAndInTheErrorToast)
{
    state->engineSelection().prepareLocalModel();
    clock.settle();
    // The error is thrown out of the engine's `co_await` and so leaves `prewarm` as an exception.
    // Its message then turns up twice, alone in the failed state and inside the longer sentence of
    // `lastError`.
    engine->pending.takeFirst().resumeThrowing(Error(u"model download refused"_s));
    clock.settle();
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
        appstate::TranscriptionState::makeFailed(u"model download refused"_s));
    EXPECT_EQ(state->contextState().lastError.value(),
        u"On-device transcription model couldn't load: model download refused — retry from the audio setup, or "_s
        u"pick another on-device model in Settings → Transcription."_s)
        << "a build without a backend names no cloud engine";
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], AnalyticsEvent::transcriptionReadiness(ReadinessOutcome::failed, false));
    // Failed is not final: the next call prepares again.
    state->engineSelection().prepareLocalModel();
    clock.settle();
    EXPECT_EQ(engine->prewarms, 2);
}

TEST_F(LocalModel, aPrewarmThatEndsAfterTheEngineWasReplacedChangesNothing)
{
    for (const bool succeeds : { true, false }) {
        // The previous round left another engine in the store. `engine` has to be back in place,
        // because the continuation resumed below is taken from its `pending` list.
        test::seam::setTranscriber(*state, engine);
        test::seam::setTranscriptionState(*state, appstate::TranscriptionState(appstate::TranscriptionState::idle));
        test::seam::setLastError(*state, std::nullopt);
        events.clear();
        state->engineSelection().prepareLocalModel();
        // Lets the prewarm reach its suspension before the swap; without it `pending` could still
        // be empty when `takeFirst` is called.
        clock.settle();
        test::seam::setTranscriber(*state, std::make_shared<PrewarmingEngine>()); // an engine switch built another
        if (succeeds)
            engine->pending.takeFirst().resume();
        else
            engine->pending.takeFirst().resumeThrowing(Error(u"late failure"_s));
        clock.settle();
        // A late success does not make the state ready and a late failure does not make it failed.
        // Both rounds stay at preparing, with no event and no error, since the result belongs to
        // an engine no longer in use.
        EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
            appstate::TranscriptionState(appstate::TranscriptionState::preparing));
        EXPECT_TRUE(events.isEmpty());
        EXPECT_FALSE(state->contextState().lastError.value());
    }
}

TEST_F(LocalModel, performanceAdviceStepsDownUnlessTheUserChoseTheModelThenItAsks)
{
    using R = TranscriptionPerformanceRecommendation;
    using Action = TranscriptionPerformanceNotice::Action;
    struct Case
    {
        QString provenance;
        R advice;
        QString modelAfter;
        QString provenanceAfter;
        QString message;
        Action action;
    };
    const QString behind = u"On-device captions are falling behind. Brindove will use Basic (base) instead of small "_s
                           u"for the next recording; audio stays on this computer."_s;
    const QString hot
        = u"Your computer is running hot while transcribing. Brindove will use the lighter Basic (base) model "_s
          u"for the next recording to keep it cool; audio stays on this computer."_s;
    // Provenance decides the outcome. With `automatic`, `adaptive` or `legacyUnknown`, the advice
    // from `small` to `base` is applied at once: the settings become `base` and `adaptive`, and
    // the notice has no action. With `user` the settings stay at `small` and `user`, and the
    // notice carries an action naming `base`. Lighter and cooler advice differ in the wording
    // alone.
    const Case cases[] = {
        { u"automatic"_s, R::lighterLocalModel(u"small"_s, u"base"_s), u"base"_s, u"adaptive"_s, behind,
            Action::makeNone() },
        { u"adaptive"_s, R::lighterLocalModel(u"small"_s, u"base"_s), u"base"_s, u"adaptive"_s, behind,
            Action::makeNone() },
        { u"legacyUnknown"_s, R::lighterLocalModel(u"small"_s, u"base"_s), u"base"_s, u"adaptive"_s, behind,
            Action::makeNone() },
        { u"automatic"_s, R::coolerLocalModel(u"small"_s, u"base"_s), u"base"_s, u"adaptive"_s, hot,
            Action::makeNone() },
        { u"user"_s, R::lighterLocalModel(u"small"_s, u"base"_s), u"small"_s, u"user"_s,
            u"On-device captions are falling behind on Better — the model you chose. Switch to the lighter Basic for "_s
            u"the next recording?"_s,
            Action::makeUseLighterLocalModel(u"base"_s) },
        { u"user"_s, R::coolerLocalModel(u"small"_s, u"base"_s), u"small"_s, u"user"_s,
            u"Your computer is running hot on Better — the model you chose. Switch to the lighter Basic for the next "_s
            u"recording?"_s,
            Action::makeUseLighterLocalModel(u"base"_s) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provenance.toStdString() + " " + c.message.left(20).toStdString());
        configure(u"small"_s, c.provenance);
        test::seam::setTranscriptionPerformanceNotice(*state, std::nullopt);
        state->engineSelection().applyTranscriptionPerformanceRecommendation(c.advice);
        EXPECT_EQ(stored(Config::Keys::localModel), c.modelAfter);
        EXPECT_EQ(stored(Config::Keys::localModelProvenance), c.provenanceAfter);
        ASSERT_TRUE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
        EXPECT_EQ(state->transcriptionRoute().transcriptionPerformanceNotice().value()->message, c.message);
        EXPECT_EQ(state->transcriptionRoute().transcriptionPerformanceNotice().value()->action, c.action);
    }
}

// The labeller of the running call fell behind: the call says so, offers nothing to change, and
// the model settings stay as they are, whatever engine the next call is set to.
TEST_F(LocalModel, aSpeakerLabellerFallingBehindIsToldInTheCall)
{
    for (const QString &engine : { u"local"_s, u"server"_s }) {
        SCOPED_TRACE(engine.toStdString());
        UserDefaults::standard().setString(Config::Keys::transcriptionEngine, engine);
        configure(u"small"_s, u"adaptive"_s);
        test::seam::setTranscriptionPerformanceNotice(*state, std::nullopt);
        state->engineSelection().applyTranscriptionPerformanceRecommendation(
            TranscriptionPerformanceRecommendation::speakerLabelsFellBehind());
        const std::optional<TranscriptionPerformanceNotice> notice
            = state->transcriptionRoute().transcriptionPerformanceNotice().value();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->message,
            u"Speaker labels can't keep up on this computer, so they have stopped for the rest of this call. Every "_s
            u"line is still transcribed, without a speaker."_s);
        EXPECT_EQ(notice->action, TranscriptionPerformanceNotice::Action::makeNone());
        EXPECT_EQ(stored(Config::Keys::localModel), u"small"_s);
        EXPECT_EQ(stored(Config::Keys::localModelProvenance), u"adaptive"_s);
    }
}

TEST_F(LocalModel, adviceAboutAnotherModelOrEngineIsDropped)
{
    using R = TranscriptionPerformanceRecommendation;
    struct Case
    {
        const char *name;
        QString engine;
        QString model;
        R advice;
    };
    // Each row pairs settings with advice that does not fit them. In the first, the advice starts
    // from `small` while `base` is configured. Dropped advice leaves neither a notice nor a
    // changed model.
    const Case cases[] = {
        { "model no longer configured", u"local"_s, u"base"_s, R::lighterLocalModel(u"small"_s, u"base"_s) },
        { "cloud offer above the lightest model", u"local"_s, u"small"_s, R::offerDeepgram() },
        { "cloud offer without the cloud engine", u"local"_s, u"base"_s, R::offerDeepgram() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().setString(Config::Keys::transcriptionEngine, c.engine);
        configure(c.model, u"adaptive"_s);
        test::seam::setTranscriptionPerformanceNotice(*state, std::nullopt);
        state->engineSelection().applyTranscriptionPerformanceRecommendation(c.advice);
        EXPECT_FALSE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
        EXPECT_EQ(stored(Config::Keys::localModel), c.model);
    }
}

TEST_F(LocalModel, theLadderReadsLargeV3AsTheTopRung)
{
    configure(u"large-v3"_s, u"user"_s);
    EXPECT_FALSE(state->engineSelection().localRecognitionUpgrade());
    // Taken before the step is applied: `caution()` is compared with the notice later, and once
    // `small` is stored the ladder would be read from that rung instead.
    const auto reduction = state->engineSelection().localRecognitionReduction();
    ASSERT_TRUE(reduction);
    EXPECT_EQ(reduction->targetModel, u"small"_s);
    EXPECT_TRUE(state->engineSelection().reduceLocalRecognition());
    EXPECT_EQ(stored(Config::Keys::localModel), u"small"_s);
    // A step down the user takes on the ladder is stored as `user`. Accepting the lighter model of
    // a notice stores `adaptive` instead, as the last test shows.
    EXPECT_EQ(stored(Config::Keys::localModelProvenance), u"user"_s);
    EXPECT_EQ(UserDefaults::standard().boolean(Config::Keys::localModelUserChosen), true);
    EXPECT_EQ(state->transcriptionRoute().transcriptionPerformanceNotice().value()->message, reduction->caution());
}

TEST_F(LocalModel, steppingUpNamesTheDownloadOnlyWhenTheModelIsNotInstalled)
{
    for (const bool smallInstalled : { false, true }) {
        configure(u"base"_s, u"automatic"_s);
        installed = smallInstalled ? QSet<QString> { u"small"_s } : QSet<QString> {};
        const auto upgrade = state->engineSelection().localRecognitionUpgrade();
        ASSERT_TRUE(upgrade);
        EXPECT_EQ(*upgrade,
            (LocalRecognitionBoost::Upgrade { u"base"_s, u"small"_s, u"Better"_s, u"~970 MB"_s, smallInstalled }));
        ASSERT_TRUE(state->engineSelection().enhanceLocalRecognition());
        EXPECT_EQ(stored(Config::Keys::localModel), u"small"_s);
        EXPECT_EQ(stored(Config::Keys::localModelProvenance), u"user"_s);
        const QString message = state->transcriptionRoute().transcriptionPerformanceNotice().value()->message;
        EXPECT_EQ(message.contains(u"First use downloads ~970 MB."_s), !smallInstalled);
    }
}

TEST_F(LocalModel, withAnotherEngineSelectedTheLadderOffersNothingAndWritesNothing)
{
    configure(u"small"_s, u"automatic"_s);
    // The stored engine setting is still `local`; changing the store's selection is enough to
    // close the ladder.
    test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::deepgram);
    EXPECT_FALSE(state->engineSelection().localRecognitionUpgrade());
    EXPECT_FALSE(state->engineSelection().localRecognitionReduction());
    EXPECT_FALSE(state->engineSelection().enhanceLocalRecognition());
    EXPECT_FALSE(state->engineSelection().reduceLocalRecognition());
    EXPECT_EQ(stored(Config::Keys::localModel), u"small"_s);
    EXPECT_EQ(stored(Config::Keys::localModelProvenance), u"automatic"_s);
    EXPECT_FALSE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
}

TEST_F(LocalModel, acceptingALighterModelWritesItForTheNextRecordingAndClosesTheBanner)
{
    configure(u"small"_s, u"user"_s);
    // The action names the one model that may be accepted. `tiny` does not match it, so the
    // settings and the banner stay; `base` matches, so it is stored and the banner goes.
    test::seam::setTranscriptionPerformanceNotice(*state,
        TranscriptionPerformanceNotice {
            u"ask"_s, TranscriptionPerformanceNotice::Action::makeUseLighterLocalModel(u"base"_s) });
    state->engineSelection().useLighterLocalModelForNextRecording(u"tiny"_s); // not an option: ignored
    EXPECT_EQ(stored(Config::Keys::localModel), u"small"_s);
    EXPECT_TRUE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    state->engineSelection().useLighterLocalModelForNextRecording(u"base"_s);
    EXPECT_EQ(stored(Config::Keys::localModel), u"base"_s);
    EXPECT_EQ(stored(Config::Keys::localModelProvenance), u"adaptive"_s);
    EXPECT_FALSE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
}

} // namespace

} // namespace VELMORA_UNITY_ID
