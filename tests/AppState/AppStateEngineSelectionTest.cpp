/*
 * Checks how the store changes transcription engines, above all in the middle of a recording. A
 * pick goes through selectTranscriptionEngine, which either refuses with a message in lastError or
 * moves the call to a newly built route and lets the old engine finish its chunks. The fixture
 * keeps the engines in built, in the order they were made, and engine(i) gives access to one of
 * them; unavailable holds the engines the account may not use. Three values are watched together:
 * the stored setting, the published selection and the pending change. The remaining tests cover
 * reconciling the selection after a call, transition records and the settings taken at a recording
 * boundary.
 */
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppStateRouteTestSupport.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;

class EngineSelection : public RouteFixture
{
protected:
    // Only whether a hand-off record is held matters to a pick.
    static appstate::PendingDeepgramHandoff pendingHandoffMarker() { return {}; }
    // Reads the persisted setting, which is separate from the published
    // selectedTranscriptionEngine(). A refused pick has to leave both as they were.
    static std::optional<QString> storedEngine()
    {
        return UserDefaults::standard().string(Config::Keys::transcriptionEngine);
    }
};

TEST_F(EngineSelection, aLiveSwitchKeepsEveryChunkOnceAndInCaptureOrderWhateverOrderTheEnginesAnswerIn)
{
    startRecordingOn(TranscriptionEngine::local);
    ASSERT_EQ(built.size(), 1);
    // Chunks are two seconds long here, so 5.0 s gives 2 + 2 with 1 s left over. That remainder is
    // what the switch must neither lose nor send twice.
    play(5.0); // two whole chunks on the old engine and one second still buffered
    ASSERT_EQ(engine(0).received, 2);

    ASSERT_TRUE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::server));
    clock.settle();
    ASSERT_EQ(built.size(), 2);
    EXPECT_EQ(engine(0).received, 3); // the buffered second went to the old engine as a last chunk
    EXPECT_EQ(state->transcriptionRoute().transcriber().get(), built[1].engineObject.get());
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine(TranscriptionEngine::server));
    EXPECT_EQ(state->transcriptionRoute().activeRecordingSettings()->engine, TranscriptionEngine::server);
    EXPECT_EQ(state->transcriptionRoute().activeRecordingSettings()->glossary, u"Velmora"_s); // every other field kept
    EXPECT_EQ(storedEngine(), u"server"_s);
    EXPECT_FALSE(state->transcriptionRoute().pendingEngineChange().value());
    // The old engine still owes answers for its three chunks, so it is kept as retiring and not
    // shut down at the switch.
    EXPECT_TRUE(state->transcriptionRoute().retiringTranscribers().contains(built[0].engineObject.get()));
    EXPECT_TRUE(
        state->transcriptionRoute().engineTransitions().value().isEmpty()); // a user's pick is no transition record

    play(4.0);
    clock.settle();
    ASSERT_EQ(engine(1).received, 2);

    // Late answers of the old engine arrive after the new engine's.
    engine(1).complete(u"server-2"_s);
    engine(0).complete(u"local-3"_s);
    engine(1).complete(u"server-1"_s);
    engine(0).complete(u"local-1"_s);
    clock.settle();
    EXPECT_EQ(engine(0).shutdowns, 0); // one chunk still in flight on the old lease
    engine(0).complete(u"local-2"_s);
    clock.settle();

    // The transcript follows capture order whatever the order of arrival. Five chunks were sent,
    // three to the old engine and two to the new one, and each appears once.
    EXPECT_EQ(
        transcriptTexts(), (QStringList { u"local-1"_s, u"local-2"_s, u"local-3"_s, u"server-1"_s, u"server-2"_s }));
    // The last owed answer releases the old engine, which is shut down exactly once while the new
    // one keeps running.
    EXPECT_EQ(engine(0).shutdowns, 1);
    EXPECT_EQ(engine(1).shutdowns, 0);
    EXPECT_TRUE(state->transcriptionRoute().retiringTranscribers().isEmpty());
}

TEST_F(EngineSelection, picksAreRefusedWithTheReasonAndChangeNothing)
{
    // Each row gives one reason for refusal, with the other conditions left harmless, so the
    // message can be traced to that reason alone.
    struct Case
    {
        const char *name;
        Status status;
        bool handoffPending;
        bool replayInFlight;
        bool serverUnavailable;
        QString message;
    };
    const Case cases[] = {
        { "paused", Status::paused, false, false, false,
            u"Resume this recording before changing transcription. The active call is still using On this computer — private."_s },
        { "starting", Status::starting, false, false, false,
            u"Wait for this recording to start before changing transcription. It is still starting with On this computer — "_s
            u"private."_s },
        { "hand-off pending", Status::recording, true, false, false,
            u"Cloud transcription is still connecting. Try changing engines again after it is ready."_s },
        { "replay in flight", Status::recording, false, true, false,
            u"Buffered audio is still returning to Private transcription. Try changing engines again in a moment."_s },
        { "unavailable", Status::recording, false, false, true,
            u"Brindove cloud — large-v3 is not available for this account. The active call is still using On this computer — "_s
            u"private."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startRecordingOn(TranscriptionEngine::local);
        UserDefaults::standard().setString(Config::Keys::transcriptionEngine, u"local"_s);
        // The selection is set again for every case, so that a change caused by one case cannot
        // hide in the next.
        test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::local);
        test::seam::setStatus(*state, c.status);
        test::seam::setPendingDeepgramHandoff(
            *state, c.handoffPending ? std::optional(pendingHandoffMarker()) : std::nullopt);
        test::seam::setDeepgramRollbackReplayInFlight(*state, c.replayInFlight);
        unavailable = c.serverUnavailable ? QSet<TranscriptionEngine> { TranscriptionEngine::server }
                                          : QSet<TranscriptionEngine> {};
        // A pending change is planted so that its removal can be seen: a refused pick also clears
        // what was pending.
        test::seam::setPendingEngineChange(*state, TranscriptionEngine::deepgram);
        // Counted after startRecordingOn, which builds an engine of its own. Any growth from here
        // on would come from the refused pick.
        const qsizetype engines = built.size();

        EXPECT_FALSE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::server));
        EXPECT_EQ(state->contextState().lastError.value(), c.message);
        EXPECT_EQ(storedEngine(), u"local"_s);
        EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::local);
        EXPECT_FALSE(state->transcriptionRoute().pendingEngineChange().value());
        EXPECT_EQ(built.size(), engines); // no route was built
        EXPECT_TRUE(state->transcriptionRoute().engineTransitions().value().isEmpty());
        // The hand-off record must not still be held when the next case starts its recording.
        test::seam::setPendingDeepgramHandoff(*state, std::nullopt);
    }
}

TEST_F(EngineSelection, anUnavailableEngineIsRefusedOutsideACallNamingTheConfiguredEngine)
{
    UserDefaults::standard().setString(Config::Keys::transcriptionEngine, u"local"_s);
    // No recording is running here, so the engine named in the message comes from the stored
    // setting, "local".
    unavailable = { TranscriptionEngine::deepgram };
    EXPECT_FALSE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::deepgram));
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Cloud — most accurate, instant is not available for this account. The "_s
        u"active call is still using On this computer — private."_s);
    // The same engine as the call is still checked for availability, even outside a call.
    unavailable = { TranscriptionEngine::local };
    EXPECT_FALSE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::local));
}

TEST_F(EngineSelection, pickingTheEngineTheCallAlreadyUsesStoresItAndSwitchesNothing)
{
    startRecordingOn(TranscriptionEngine::local);
    const auto before = state->transcriptionRoute().transcriber();
    // The planted change to the server engine must be dropped, since picking the current engine
    // settles the question. The transcriber stays the same object, so no chunk changes hands.
    test::seam::setPendingEngineChange(*state, TranscriptionEngine::server);
    EXPECT_TRUE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::local));
    EXPECT_EQ(state->transcriptionRoute().transcriber(), before);
    EXPECT_FALSE(state->transcriptionRoute().pendingEngineChange().value());
    EXPECT_EQ(storedEngine(), u"local"_s);
}

TEST_F(EngineSelection, aFailedManagedAudioCheckRestoresThePreviousSettingWithAMessage)
{
    UserDefaults::standard().setString(Config::Keys::transcriptionEngine, u"local"_s);
    // The order matters: the recording starts under the first account, and the second sign-in then
    // makes the audio check fail when a server route is asked for.
    signIn(account(u"first"_s));
    startRecordingOn(TranscriptionEngine::local);
    signIn(account(u"second"_s)); // the account changed since the recording started
    const auto before = state->transcriptionRoute().transcriber();
    EXPECT_FALSE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::server));
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Couldn't switch this call to Brindove cloud — large-v3. It is still using On "_s
        u"this computer — private."_s);
    // The pick was for the server engine, yet the stored setting, the published selection, the
    // transcriber and the session engine must all still be the old ones. A partial rollback would
    // show one engine and use another.
    EXPECT_EQ(storedEngine(), u"local"_s);
    EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::local);
    EXPECT_EQ(state->transcriptionRoute().transcriber(), before);
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine(TranscriptionEngine::local));
}

TEST_F(EngineSelection, aSwitchAwayFromTheStreamDropsTheBufferedSamplesAndStampsAfterTheStream)
{
    startRecordingOn(TranscriptionEngine::deepgram);
    test::seam::setActiveChunkRouteLease(*state, nullptr); // the stream takes the audio, not a chunk route
    // The chunker gets a callback that does nothing, because in streaming mode chunks have no
    // receiver. One second is also less than a full chunk, so it is still buffered at the switch.
    systemChunker->reconfigure([](const QByteArray &, const AudioChunkBuffer::ChunkTiming &) {}, {}, false, false);
    play(1.0); // buffered, already streamed sample by sample
    // The token is taken before the switch, because afterwards generationToken() returns the one
    // for the new route, and the test needs both.
    const auto streamToken = state->recording().generationToken();
    const QDateTime switchedAt = clock.now();
    ASSERT_TRUE(state->engineSelection().selectTranscriptionEngine(TranscriptionEngine::local));
    clock.settle();
    ASSERT_EQ(built.size(), 2);
    EXPECT_EQ(engine(1).received, 0); // nothing flushed to anyone
    // A late result of the old stream is held at the moment of the switch: a time 5 s after it
    // comes back as switchedAt itself.
    EXPECT_EQ(streamToken->timestampForStreamingResult(switchedAt.addSecs(5)), switchedAt);
    // The new route starts strictly later than the switch, so held-back stream text cannot share a
    // timestamp with the start of the new engine's audio.
    EXPECT_GT(state->recording().generationToken()->routeStartedAt(), switchedAt);
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
        appstate::TranscriptionState(appstate::TranscriptionState::ready));
    play(2.0);
    clock.settle();
    ASSERT_EQ(engine(1).received, 1);
    // The stream ID joins the current chunk generation and the source, which ties the chunk to the
    // route made by the switch.
    EXPECT_EQ(engine(1).streamIDs.first(), QString::number(state->recording().chunkGeneration()) + u":system"_s);
}

TEST_F(EngineSelection, reconcilingTheSelectionWaitsForTheCallToEnd)
{
    UserDefaults::standard().setString(Config::Keys::transcriptionEngine, u"local"_s);
    // Idle comes last and is the only status in which reconciling acts: the selection returns to
    // the stored "local" and the pending change is cleared. While recording or stopping, both stay
    // at deepgram.
    for (const auto &[status, reconciles] : { std::pair { Status::stopping, false },
             std::pair { Status::recording, false }, std::pair { Status::idle, true } }) {
        test::seam::setStatus(*state, status);
        test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::deepgram);
        test::seam::setPendingEngineChange(*state, TranscriptionEngine::deepgram);
        state->engineSelection().reconcilePublishedTranscriptionSelection();
        EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value() == TranscriptionEngine::local,
            reconciles);
        EXPECT_EQ(!state->transcriptionRoute().pendingEngineChange().value(), reconciles);
    }
}

TEST_F(EngineSelection, aTransitionRecordCountsWholeSecondsSinceTheRecordingStarted)
{
    // Recorded before a start time is set, so there is nothing to measure from and the seconds are
    // 0.
    state->engineSelection().recordEngineTransition(u"deepgram"_s, u"local:small"_s, u"stream lost"_s);
    test::seam::setRecordingStartedAt(*state, clock.now());
    // 90,700 ms is 90.7 s, and the record keeps 90: the fraction is cut off, not rounded up.
    clock.advance(90'700ms);
    state->engineSelection().recordEngineTransition(u"system-capture"_s, u"system-capture-stopped"_s, u"silent"_s);
    const auto records = state->transcriptionRoute().engineTransitions().value();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].audioSeconds, 0); // outside a recording
    EXPECT_EQ(records[1].audioSeconds, 90);
    EXPECT_EQ(records[1].at, clock.now());
    EXPECT_EQ(records[1].reason, u"silent"_s);
}

TEST_F(EngineSelection, theBoundarySettingsFallBackToTheDeviceWhenTheSelectionIsNotAllowed)
{
    test::seam::setSelectedTranscriptionEngine(*state, TranscriptionEngine::server);
    EXPECT_EQ(state->engineSelection().recordingSettingsAtBoundary().engine, TranscriptionEngine::server);
    // The selection itself is not touched between the two calls. Only its availability changes,
    // and the boundary settings then name the local engine instead.
    unavailable = { TranscriptionEngine::server };
    EXPECT_EQ(state->engineSelection().recordingSettingsAtBoundary().engine, TranscriptionEngine::local);
}

} // namespace

} // namespace VELMORA_UNITY_ID
