/*
 * Checks when the store builds, reuses, replaces and shuts down its transcription engines. The
 * fixture prepares one on-device engine. The tests then prepare again with other arguments, retire
 * an engine with chunks in flight, or change the signed-in account. They read the outcome from
 * `built`, which gains an entry for each engine made, from the shutdown counts of the scripted
 * engines, and from the store's transcription route. Work left pending by a step has to settle
 * before its counts are read.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppStateRouteTestSupport.h"

#include "Integrations/ManagedAudioAuthorization.h"
#include "support/RunAsync.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class Transcriber : public RouteFixture
{
protected:
    // The order matters. The hook goes into the dependencies before they are moved into the store,
    // and `built` is emptied after the store exists but before the first preparation, so that
    // indexes and counts start from the engine prepared here.
    Transcriber()
    {
        AppStateDependencies dependencies = routeDependencies();
        dependencies.localAudioModelsReady = [] { return false; };
        rebuildStore(std::move(dependencies));
        built.clear(); // the store's initial transcriber: no test answers it
        // What the store's initializer built for the configured settings.
        runAsync(state->engineSelection().prepareTranscriberForRecording(
            TaskContext(), TranscriptionEngine::local, u"en"_s, u"Velmora"_s, u"small"_s, {}, false, false, nullptr));
    }
    // Keeps the language, model and remaining options the same as in the constructor, so that the
    // engine, the glossary or the authorization is the sole possible reason for a rebuild. Returns
    // once the preparation has finished, so callers can inspect the route straight away.
    void prepare(TranscriptionEngine engine, const QString &glossary,
        std::shared_ptr<const ManagedAudioAuthorization> authorization = nullptr)
    {
        runAsync(state->engineSelection().prepareTranscriberForRecording(
            TaskContext(), engine, u"en"_s, glossary, u"small"_s, {}, false, false, std::move(authorization)));
    }
};

TEST_F(Transcriber, aRecordingWithUnchangedSettingsReusesTheTranscriberAndAnyChangeRebuildsIt)
{
    const qsizetype initial = built.size();
    // This shared pointer keeps the first engine alive after the route lets go of it, so that its
    // shutdown count can still be read below.
    const auto first = state->transcriptionRoute().transcriber();
    // The same engine and glossary as in the constructor, so the route must keep the very same
    // object and `built` must not grow.
    prepare(TranscriptionEngine::local, u"Velmora"_s);
    EXPECT_EQ(state->transcriptionRoute().transcriber(), first);
    EXPECT_EQ(built.size(), initial);

    // Set to ready by hand so that the idle state expected after the rebuild is a visible change
    // and not merely the starting value.
    test::seam::setTranscriptionState(*state, appstate::TranscriptionState(appstate::TranscriptionState::ready));
    prepare(TranscriptionEngine::local, u"Velmora, Brindove"_s);
    ASSERT_EQ(built.size(), initial + 1);
    EXPECT_EQ(static_cast<ScriptedEngine &>(*first).shutdowns, 1); // shut down before the new one was built
    EXPECT_EQ(state->transcriptionRoute().transcriber().get(), built.last().engineObject.get());
    EXPECT_EQ(built.last().glossary, u"Velmora, Brindove"_s);
    EXPECT_EQ(state->transcriptionRoute().transcriberBuild().glossary, u"Velmora, Brindove"_s);
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
        appstate::TranscriptionState(appstate::TranscriptionState::idle));
    // Dictation borrows the on-device transcriber of the route.
    EXPECT_EQ(state->recordingState().dictation->transcriber(), state->transcriptionRoute().transcriber());
}

TEST_F(Transcriber, theBackendModelWithAnAuthorizationIsAlwaysRebuilt)
{
    // The same authorization object goes into both preparations, so the second rebuild cannot be
    // put down to a changed argument. It differs from the on-device case, where equal arguments
    // reuse the engine.
    auto authorization = std::make_shared<const ManagedAudioAuthorization>();
    prepare(TranscriptionEngine::server, u"Velmora"_s, authorization);
    const qsizetype after = built.size();
    prepare(TranscriptionEngine::server, u"Velmora"_s, authorization);
    EXPECT_EQ(built.size(), after + 1);
    EXPECT_FALSE(state->transcriptionRoute().transcriberBuild().localModel); // described only for the on-device engine
    // Dictation keeps its own on-device engine while the route is in the cloud.
    EXPECT_NE(state->recordingState().dictation->transcriber(), state->transcriptionRoute().transcriber());
}

TEST_F(Transcriber, aRetiredTranscriberIsParkedUntilItsLastChunkFinishes)
{
    startRecordingOn(TranscriptionEngine::local);
    auto &old = engine(built.size() - 1);
    play(4.0); // two chunks in flight
    ASSERT_EQ(old.received, 2);
    // Holds the engine beyond its retirement; `old` is a plain reference and would not keep it
    // alive.
    const auto retiring = state->transcriptionRoute().transcriber();
    state->engineSelection().retireTranscriber(retiring, state->transcriptionRoute().activeChunkRouteLease());
    // Retired but not shut down: two chunks still need this engine, so it waits in the parked set,
    // which is looked up by raw pointer.
    EXPECT_TRUE(state->transcriptionRoute().retiringTranscribers().contains(retiring.get()));
    // One of two chunks is done. Pending work is settled before the count is read, so a shutdown
    // that came one chunk too early would show up as 1 instead of 0.
    old.complete(u"local-1"_s);
    clock.settle();
    EXPECT_EQ(old.shutdowns, 0);
    // The last chunk releases the engine: it is shut down once and leaves the parked set.
    old.complete(u"local-2"_s);
    clock.settle();
    EXPECT_EQ(old.shutdowns, 1);
    EXPECT_TRUE(state->transcriptionRoute().retiringTranscribers().isEmpty());
    // A second retirement on the closed lease does nothing at all.
    state->engineSelection().retireTranscriber(retiring, state->transcriptionRoute().activeChunkRouteLease());
    clock.settle();
    EXPECT_TRUE(state->transcriptionRoute().retiringTranscribers().isEmpty());
    EXPECT_EQ(old.shutdowns, 1);
}

TEST_F(Transcriber, anUnparkedTranscriberIsNeverShutDown)
{
    startRecordingOn(TranscriptionEngine::local);
    auto &old = engine(built.size() - 1);
    play(2.0);
    const auto retiring = state->transcriptionRoute().transcriber();
    state->engineSelection().retireTranscriber(retiring, state->transcriptionRoute().activeChunkRouteLease());
    // Taken out of the parked set while its audio is still in flight, so when the chunks complete
    // there is no parked engine left to shut down and the count stays 0.
    state->transcriptionRoute().unparkRetiringTranscriber(retiring);
    old.completeAll();
    clock.settle();
    EXPECT_EQ(old.shutdowns, 0);
}

TEST_F(Transcriber, theManagedAuthorizationHandsOutNoTokenOnceTheAccountChanged)
{
    signIn(account(u"first"_s, u"token-first"_s));
    const auto context = state->accountScope().captureOperationContext(false);
    ASSERT_TRUE(context);
    // Bound to the context captured for the first account, not to whichever account is signed in
    // when a token is asked for.
    const ManagedAudioAuthorization authorization = state->engineSelection().managedAudioAuthorization(*context);
    EXPECT_EQ(runAsync(authorization.tokenProvider(TaskContext())), u"token-first"_s);
    EXPECT_TRUE(runAsync(authorization.currentValidator(TaskContext())));
    // A valid session with its own token now exists. The provider must still give nothing rather
    // than "token-second", or audio started under the first account would be sent on the second
    // one's credentials.
    signIn(account(u"second"_s, u"token-second"_s));
    EXPECT_EQ(runAsync(authorization.tokenProvider(TaskContext())), std::nullopt);
    EXPECT_FALSE(runAsync(authorization.currentValidator(TaskContext())));
}

TEST_F(Transcriber, anAccountChangeMovesAManagedCallToTheDeviceAndLeavesAnOnDeviceCallAlone)
{
    // The on-device pass runs first because it expects an empty list of transitions, while the
    // managed pass records one.
    for (const bool managed : { false, true }) {
        SCOPED_TRACE(managed ? "backend model" : "on-device");
        startRecordingOn(managed ? TranscriptionEngine::server : TranscriptionEngine::local);
        test::seam::setActiveSessionUsesManagedAudio(*state, managed);
        state->recordingState().liveAudioCaptureGate->setAccepting(true);
        // Both values are taken after the recording has started, so the comparisons below measure
        // the retirement alone.
        const int generation = state->recording().chunkGeneration();
        const qsizetype engines = built.size();
        state->engineSelection().retireManagedAudioRouteForAccountBoundary(true);
        clock.settle();
        if (!managed) {
            EXPECT_TRUE(state->transcriptionRoute().engineTransitions().value().isEmpty());
            EXPECT_EQ(state->recording().chunkGeneration(), generation);
            EXPECT_EQ(built.size(), engines);
            continue;
        }
        // The generation moves by exactly one, the mark that the chunk route was replaced; in the
        // on-device pass it stayed the same.
        EXPECT_EQ(state->recording().chunkGeneration(), generation + 1);
        EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine(TranscriptionEngine::local));
        EXPECT_EQ(state->transcriptionRoute().activeRecordingSettings()->engine, TranscriptionEngine::local);
        EXPECT_EQ(built.last().engine, TranscriptionEngine::local);
        EXPECT_FALSE(state->transcriptionRoute().managedAudioRouteRetirementRequired());
        EXPECT_TRUE(state->recordingState().liveAudioCaptureGate->accepting()); // reopened while recording
        ASSERT_FALSE(state->transcriptionRoute().engineTransitions().value().isEmpty());
        // The target is written as engine, colon, model, so the on-device engine with the model
        // "small" reads "local:small".
        EXPECT_EQ(state->transcriptionRoute().engineTransitions().value().last().to, u"local:small"_s);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
