// The cloud stream route against real loopback stream peers: every captured second of the far
// side is numbered (its sample amplitude), the peers answer with that second's words as the
// stream's wire format carries them, and a scripted on-device engine reads the numbers out of the
// chunks it gets. Whatever the route does, the admitted lines name no second twice and keep capture
// order; only the audio a failed stream took with it may be missing.

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppStateTestFixture.h"

#include "AppState/CloudStream/CloudStream.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Config/ConfigSelection.h"
#include "Integrations/DeepgramAuth.h"
#include "Integrations/DeepgramStreamer.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptionService.h"
#include "support/LoopbackWebSocketPeer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Samples per captured second on both tracks.
constexpr int rate = 16000;

// The position in this list is the number of the second, and admittedSeconds looks it up again
// with indexOf, so the words must stay unique. With 40 entries in each list, a test can number its
// seconds from 0 to 39.
const QStringList firstWords { u"amber"_s, u"bright"_s, u"calm"_s, u"dusty"_s, u"eager"_s, u"faint"_s, u"gentle"_s,
    u"hollow"_s, u"icy"_s, u"jolly"_s, u"keen"_s, u"lofty"_s, u"mellow"_s, u"narrow"_s, u"olive"_s, u"proud"_s,
    u"quiet"_s, u"rustic"_s, u"silver"_s, u"tidy"_s, u"upper"_s, u"vivid"_s, u"woolen"_s, u"young"_s, u"zesty"_s,
    u"brave"_s, u"crisp"_s, u"dense"_s, u"early"_s, u"fuzzy"_s, u"grand"_s, u"hasty"_s, u"inner"_s, u"jagged"_s,
    u"kind"_s, u"lunar"_s, u"misty"_s, u"noble"_s, u"oval"_s, u"plain"_s };
const QStringList secondWords { u"anchor"_s, u"badger"_s, u"candle"_s, u"dolphin"_s, u"engine"_s, u"falcon"_s,
    u"garden"_s, u"harbor"_s, u"island"_s, u"jacket"_s, u"kettle"_s, u"lantern"_s, u"meadow"_s, u"needle"_s,
    u"orchard"_s, u"pepper"_s, u"quarry"_s, u"ribbon"_s, u"saddle"_s, u"tunnel"_s, u"umbrella"_s, u"violin"_s,
    u"wagon"_s, u"yacht"_s, u"zipper"_s, u"basket"_s, u"cactus"_s, u"donkey"_s, u"ember"_s, u"fountain"_s, u"glacier"_s,
    u"hammer"_s, u"igloo"_s, u"jungle"_s, u"kayak"_s, u"ladder"_s, u"marble"_s, u"nugget"_s, u"oyster"_s, u"parrot"_s };

// Second k of a track: a square wave whose amplitude names it (loud enough for voice gating).
qint16 amplitude(int second)
{
    // Steps of 40 starting at 1200 keep the numbers apart and well inside 16 bits: second 3 gives
    // 1320, and second 39, the highest with a phrase, gives 2760.
    return qint16(1200 + 40 * second);
}

// Gives two words per second, a fixed width that lets admittedSeconds cut a joined line back into
// its seconds.
QString phrase(int second)
{
    return firstWords.at(second) + u' ' + secondWords.at(second);
}

// The numbered seconds in a run of samples, each once, in order.
QList<int> secondsIn(const qint16 *samples, qsizetype count)
{
    QList<int> seconds;
    for (qsizetype i = 0; i < count; ++i) {
        // The wave swings both ways, so the sign is dropped before decoding: -1320 becomes 1320,
        // then (1320 - 1200) / 40 = 3. Silence falls under 1200 and is skipped, as is a level
        // between two steps.
        const int a = std::abs(int(samples[i]));
        if (a < 1200 || (a - 1200) % 40 != 0)
            continue;
        const int second = (a - 1200) / 40;
        // Only a change of number appends, so the 16000 samples of one second give one entry.
        // Silence in between does not start a new entry, but a number that returns after a
        // different one is listed again, which lets repeated audio show up.
        if (seconds.isEmpty() || seconds.last() != second)
            seconds.append(second);
    }
    return seconds;
}

QList<int> secondsIn(const QByteArray &pcm)
{
    return secondsIn(reinterpret_cast<const qint16 *>(pcm.constData()), pcm.size() / 2);
}

// An on-device engine that reads the numbered seconds out of each WAV chunk.
class ScriptedEngine final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext, QByteArray wav) override
    {
        ++chunks;
        QStringList words;
        // The samples start after the 44-byte header of a plain PCM WAV. A chunk holding seconds 6
        // and 7 becomes "gentle garden hollow harbor", and a chunk without numbered audio gives an
        // empty text but still counts in chunks.
        for (int second : secondsIn(wav.mid(44)))
            words << phrase(second);
        co_return words.join(u' ');
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
    int chunks = 0;
    int shutdowns = 0;
};

// Builds a finished result message. With a speaker, a word list is added in which each word
// carries that same number; without one the list is left out altogether, which is the case of a
// line with no known speaker.
QString finalResult(const QString &text, std::optional<int> speaker = std::nullopt)
{
    QJsonObject alternative { { u"transcript"_s, text }, { u"confidence"_s, 0.9 } };
    if (speaker) {
        QJsonArray words;
        for (const QString &word : text.split(u' '))
            words.append(QJsonObject { { u"word"_s, word }, { u"speaker"_s, *speaker } });
        alternative.insert(u"words"_s, words);
    }
    const QJsonObject message { { u"type"_s, u"Results"_s }, { u"is_final"_s, true },
        { u"channel"_s, QJsonObject { { u"alternatives"_s, QJsonArray { alternative } } } } };
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// Differs from a finished result in is_final being false, and carries neither confidence nor
// words.
QString interimResult(const QString &text)
{
    const QJsonObject message { { u"type"_s, u"Results"_s }, { u"is_final"_s, false },
        { u"channel"_s,
            QJsonObject { { u"alternatives"_s, QJsonArray { QJsonObject { { u"transcript"_s, text } } } } } } };
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// One track's stream service: answers each numbered second once two more seconds have arrived,
// the way a live recogniser lags the audio.
struct StreamPeer
{
    StreamPeer()
    {
        // One second may arrive split over several binary messages, so a number equal to the last
        // one heard is not appended again. A second counts as heard from its first samples on.
        peer.onBinary([this](const QByteArray &data) {
            for (int second : secondsIn(data))
                if (heard.isEmpty() || heard.last() != second)
                    heard.append(second);
            // answeredUpTo is an index into heard and starts at -1, so the first answer goes out
            // when the third second arrives (-1 + 3 < 3). After nine seconds, 0 to 8, the answers
            // have reached index 6 and seconds 7 and 8 are still open.
            while (answering && answeredUpTo + 3 < heard.size())
                peer.sendText(finalResult(phrase(heard.at(++answeredUpTo))));
        });
    }
    // The last lines, answered as late after their audio as the others.
    void answerTheRest()
    {
        // Ignores the answering flag and the two-second lag, and sends whatever heard still holds
        // past answeredUpTo. Calling it twice sends nothing twice, because the index moves with
        // each answer.
        while (answeredUpTo + 1 < heard.size())
            peer.sendText(finalResult(phrase(heard.at(++answeredUpTo))));
    }

    LoopbackWebSocketPeer peer;
    QList<int> heard;
    qsizetype answeredUpTo = -1;
    bool answering = true;
};

class CloudRouteTest : public StoreFixture
{
protected:
    CloudRouteTest()
    {
        AppStateDependencies dependencies;
        // The store and the streamers below share one manual clock, so time limits and reconnect
        // delays pass only when a test advances it.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.deepgramAuthOverride = std::make_shared<const DeepgramAuth>(DeepgramAuth::key(u"test-key"_s));
        dependencies.deepgramStreamerFactory
            = [this](DeepgramAuth auth, bool diarize, QString language, QStringList keyterms) {
                  DeepgramStreamer::Options options;
                  options.sleeper = &clock;
                  // A constant in place of a random number keeps the reconnect delay the same on
                  // every run, so the tests can step over it with a fixed advance.
                  options.random = [] { return 0.0; };
                  // The diarize flag tells the two tracks apart: the streamer created with it
                  // talks to the far-side peer, the other to the microphone peer.
                  options.endpoint = (diarize ? systemStream : micStream).peer.url("/v1/listen").toString();
                  auto streamer
                      = DeepgramStreamer::create(std::move(auth), diarize, language, std::move(keyterms), {}, options);
                  // The tests keep their own reference, so they can still read a streamer's state
                  // after the route has let go of it. The far-side streamer is expected at index
                  // 0.
                  streamers.append(streamer);
                  return streamer;
              };
        // An injected factory: the store must build through it, not the engine factory.
        dependencies.transcriptionServiceFactory = [this](TranscriptionEngine engine, QString language,
                                                       QString glossary, QString localModel, std::optional<QString>) {
            // Records the arguments of each build, so a test can check both how often a
            // transcriber was made and with which settings.
            built << QStringList { engine.rawValue(), language, glossary, localModel };
            return fallback;
        };
        rebuildStore(std::move(dependencies));
        built.clear(); // the store's initial transcriber, built before the call
    }
    ~CloudRouteTest() override
    {
        // The store holds a pointer to the clock and factories that capture this fixture, and
        // those members are destroyed before the base class. The streamers are therefore finished
        // first, then the clock moves and posted work runs, and only then is the store released,
        // while everything it refers to still exists.
        for (const auto &streamer : std::as_const(streamers))
            streamer->finish();
        clock.advance(3s);
        async::drainPostedWork();
        state.reset();
        streamers.clear(); // their cancelled loops finish on the next turns
        async::drainPostedWork();
    }

    // The call as a local route left it: 6 s chunks without overlap, both tracks.
    void startOnTheDevice()
    {
        const auto buffer = [&](const QString &label) {
            return std::make_shared<AudioChunkBuffer>(
                6, label, 0, 0, state->recordingState().liveAudioCaptureGate, nullptr);
        };
        // The call runs on the previous engine. Its lease is kept because a hand-off needs it to
        // give the route back.
        const appstate::RunningCall call = test::seam::enterRunningCall(*state,
            { .startedAt = clock.now(),
                .transcriber = previous,
                .settings = settings(TranscriptionEngine::local),
                .systemChunker = buffer(u"system"_s),
                .micChunker = buffer(u"mic"_s),
                .generation = 1 });
        token = call.token;
        lease = call.lease;
    }

    static RecordingSettingsSnapshot settings(TranscriptionEngine engine)
    {
        RecordingSettingsSnapshot snapshot;
        snapshot.engine = engine;
        snapshot.language = u"en"_s;
        snapshot.localModel = u"small"_s;
        snapshot.glossary = u"Velmora, Kestrom"_s;
        return snapshot;
    }

    // What a live switch to the stream does around startDeepgram.
    void handOffToTheStream()
    {
        // Carries the same generation number as the running call but is a separate token, with a
        // time one millisecond later.
        streamToken = std::make_shared<RecordingGenerationToken>(1, clock.now().addMSecs(1));
        test::seam::beginStreamHandoff(*state, streamToken, previous, lease, placeholder);
        // The settings, engine and lease passed here describe the route to return to, so the
        // snapshot names the local engine although the call is moving to the stream. The session
        // engine and active settings are switched to the stream only afterwards.
        state->cloudStream().startDeepgram(6, streamToken, u"en"_s, {}, state->transcriptionRoute().systemChunker(),
            state->transcriptionRoute().micChunker(),
            std::make_shared<const RecordingSettingsSnapshot>(settings(TranscriptionEngine::local)), previous, lease);
        test::seam::setActiveSessionEngine(*state, TranscriptionEngine::deepgram);
        test::seam::setActiveRecordingSettings(
            *state, std::make_shared<const RecordingSettingsSnapshot>(settings(TranscriptionEngine::deepgram)));
    }

    // A call that starts on the stream, over buffers without overlap.
    void startOnTheStream()
    {
        streamToken = test::seam::enterRunningCall(*state,
            { .startedAt = clock.now(),
                .engine = TranscriptionEngine::deepgram,
                .transcriber = placeholder,
                .settings = settings(TranscriptionEngine::deepgram),
                .generation = 1 })
                          .token;
        const auto buffer = [&](const QString &label) {
            return std::make_shared<AudioChunkBuffer>(
                6, label, 0, 0, state->recordingState().liveAudioCaptureGate, nullptr);
        };
        // The last three arguments are null because this call has no earlier route to return to.
        // No hand-off is pending as a result, and a failing stream leads to the fallback engine
        // instead of a rollback.
        state->cloudStream().startDeepgram(
            6, streamToken, u"en"_s, {}, buffer(u"system"_s), buffer(u"mic"_s), nullptr, nullptr, nullptr);
    }

    // One captured second of the far side (the microphone stays silent).
    void capture(int second)
    {
        // The clock moves before the samples are appended, so wall time and captured audio advance
        // together, one second each.
        clock.advance(1s);
        std::vector<qint16> samples(rate);
        // The sign flips every 40 samples, which at 16000 samples a second is a 200 Hz square
        // wave. Each sample carries the second's number in its absolute value, so a chunk cut at
        // an arbitrary sample can still be decoded.
        for (int i = 0; i < rate; ++i)
            samples[size_t(i)] = (i / 40) % 2 ? amplitude(second) : qint16(-amplitude(second));
        // The chunker is asked from the route on each call, so after a switch the audio goes to
        // whichever buffer the route uses by then.
        state->transcriptionRoute().systemChunker()->append(
            AudioBuffer::interleaved({ rate, 1, AudioFormat::SampleType::int16, true }, samples.data(), rate));
        std::vector<qint16> silence(rate, 0);
        state->transcriptionRoute().micChunker()->append(
            AudioBuffer::interleaved({ rate, 1, AudioFormat::SampleType::int16, true }, silence.data(), rate));
    }
    void captureStreamed(int second)
    {
        capture(second);
        // Waits for the peer to have heard the second before the next one moves the clock. The
        // assertion ends only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return systemStream.heard.contains(second); })) << second;
    }

    // The far side's seconds as the admitted lines name them, in transcript order.
    QList<int> admittedSeconds() const
    {
        QList<int> seconds;
        for (const TranscriptEntry &line : state->recordingState().transcript.value()) {
            if (line.source() != TranscriptSource::system)
                continue;
            // Takes the words in pairs and turns the first of each back into its number: "amber
            // anchor bright badger" gives 0 and 1. A single leftover word is ignored, and a line
            // with an unknown first word adds -1, so foreign text fails the comparison.
            const QStringList words = line.text().split(u' ');
            for (qsizetype i = 0; i + 1 < words.size(); i += 2)
                seconds.append(int(firstWords.indexOf(words.at(i))));
        }
        return seconds;
    }
    bool admitted(int count)
    {
        // Only a lower limit on the count, in which repeated seconds count too. The tests compare
        // the exact list afterwards to catch repeats, gaps and a wrong order.
        return waitUntil([&] { return admittedSeconds().size() >= count; });
    }
    // Both ends are included, so range(0, 7) holds eight seconds.
    static QList<int> range(int first, int last)
    {
        QList<int> seconds;
        for (int i = first; i <= last; ++i)
            seconds.append(i);
        return seconds;
    }

    ManualClock clock;
    StreamPeer systemStream;
    StreamPeer micStream;
    QList<std::shared_ptr<DeepgramStreamer>> streamers;
    QList<QStringList> built; // engine, language, glossary and local model of each made transcriber
    std::shared_ptr<ScriptedEngine> previous = std::make_shared<ScriptedEngine>();
    // Stands as the route's transcriber while the stream does the work. A degrade or rollback
    // replaces it, and the tests then expect it to be shut down once.
    std::shared_ptr<ScriptedEngine> placeholder = std::make_shared<ScriptedEngine>();
    // What the injected factory returns, so finding it on the route proves the transcriber was
    // built through that factory.
    std::shared_ptr<ScriptedEngine> fallback = std::make_shared<ScriptedEngine>();
    std::shared_ptr<RecordingGenerationToken> token;
    std::shared_ptr<RecordingGenerationToken> streamToken;
    std::shared_ptr<TranscriptionRouteLease> lease;
};

} // namespace

TEST_F(CloudRouteTest, aHandOffKeepsEverySecondInOrderAndRetiresThePreviousEngineOnceBothStreamsAreReady)
{
    startOnTheDevice();
    for (int second = 0; second < 8; ++second)
        capture(second);
    // The first chunk covers seconds 0 to 5. Seconds 6 and 7 are too few for another chunk and are
    // still in the buffer at the hand-off.
    ASSERT_TRUE(admitted(6));

    handOffToTheStream(); // the two seconds the local buffer held go to the local engine
    ASSERT_TRUE(state->transcriptionRoute().pendingDeepgramHandoff());
    for (int second = 8; second < 20; ++second)
        captureStreamed(second);
    // The peer has answered 8 to 17 by now. Two more seconds pass so that the answers for 18 and
    // 19 lag their audio like the earlier ones.
    clock.advance(2s);
    systemStream.answerTheRest();
    ASSERT_TRUE(admitted(20));

    EXPECT_EQ(admittedSeconds(), range(0, 19));
    EXPECT_FALSE(state->transcriptionRoute().pendingDeepgramHandoff());
    EXPECT_FALSE(state->transcriptionRoute().pendingDeepgramPreviousTranscriber());
    EXPECT_TRUE(waitUntil([&] { return previous->shutdowns == 1; }));
    // One full chunk of six seconds and one flushed chunk of two. More would mean that audio meant
    // for the stream had also reached the local engine.
    EXPECT_EQ(previous->chunks, 2);
    EXPECT_EQ(state->contextState().lastError.value(), std::nullopt);
}

TEST_F(CloudRouteTest, aStreamNotReadyWithinTwelveSecondsGivesTheCallBackAndReplaysTheKeptAudioFirst)
{
    for (StreamPeer *stream : { &systemStream, &micStream }) {
        stream->peer.setAutoPong(false); // never healthy, never ready
        stream->answering = false;
    }
    startOnTheDevice();
    for (int second = 0; second < 8; ++second)
        capture(second);
    ASSERT_TRUE(admitted(6));
    handOffToTheStream();
    for (int second = 8; second < 16; ++second)
        capture(second); // the stream route keeps 8...13 as a chunk and holds 14, 15
    EXPECT_EQ(admittedSeconds(), range(0, 7));

    // Eight seconds have passed while capturing 8 to 15, so four more reach the limit exactly.
    clock.advance(4s); // 12 s since the hand-off began
    async::drainPostedWork();
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Cloud transcription couldn't start: Connection timed out before both audio tracks became ready. "
        u"Continued with On this computer — private."_s);
    EXPECT_FALSE(state->transcriptionRoute().pendingDeepgramHandoff());
    EXPECT_EQ(state->transcriptionRoute().transcriber(), previous);
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine::local);
    EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::local);
    EXPECT_FALSE(state->transcriptionRoute().systemStreamer());

    // These six seconds make one live chunk, captured while the replay of 8 to 15 may still be
    // running. The list checked below holds only if the replayed lines are admitted ahead of it.
    for (int second = 16; second < 22; ++second)
        capture(second);
    ASSERT_TRUE(admitted(22));
    EXPECT_EQ(admittedSeconds(), range(0, 21));
    EXPECT_TRUE(waitUntil([&] { return !state->transcriptionRoute().deepgramRollbackReplayInFlight(); }));
    EXPECT_TRUE(waitUntil([&] { return placeholder->shutdowns == 1; }));
    // The previous engine serves the call again after the rollback, so it must not have been shut
    // down.
    EXPECT_EQ(previous->shutdowns, 0);
}

TEST_F(CloudRouteTest, aStreamRefusedAtOnceRestoresWithItsMessageAndNothingToReplay)
{
    systemStream.peer.refuseHandshakes(401);
    micStream.peer.refuseHandshakes(401); // the second failure finds the rollback claimed
    startOnTheDevice();
    for (int second = 0; second < 3; ++second)
        capture(second);
    handOffToTheStream(); // the three held seconds go to the local engine
    ASSERT_TRUE(waitUntil([&] { return !state->transcriptionRoute().pendingDeepgramHandoff(); }));
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Cloud transcription couldn't start: Invalid API key (check Settings → "
        u"Integrations). Continued with On this computer — private."_s);
    // Nothing was captured between the hand-off and the refusal, so the rollback has no kept audio
    // to run through the engine again.
    EXPECT_FALSE(state->transcriptionRoute().deepgramRollbackReplayInFlight());
    // Waits until the microphone peer has seen its connection too, so the checks below also cover
    // the second track's refusal.
    ASSERT_TRUE(waitUntil([&] { return micStream.peer.connectionCount() == 1; }));
    async::drainPostedWork();
    EXPECT_TRUE(state->transcriptionRoute().engineTransitions().value().isEmpty()); // rolled back, not degraded
    EXPECT_EQ(state->transcriptionRoute().transcriber(), previous);
    // The three held seconds were already flushed, so 3 to 8 fill a fresh chunk of six and bring
    // the total to nine.
    for (int second = 3; second < 9; ++second)
        capture(second);
    ASSERT_TRUE(admitted(9));
    EXPECT_EQ(admittedSeconds(), range(0, 8));
}

TEST_F(CloudRouteTest, aPauseWhileTheStreamStillConnectsRollsBackWithThePauseMessageAndReturnsTheKeptAudio)
{
    for (StreamPeer *stream : { &systemStream, &micStream }) {
        stream->peer.setAutoPong(false);
        stream->answering = false;
    }
    startOnTheDevice();
    handOffToTheStream();
    for (int second = 0; second < 8; ++second)
        capture(second); // 0...5 kept by the pre-ready buffer as a chunk, 6 and 7 still buffered

    // A restore asked for while paused changes nothing.
    test::seam::setStatus(*state, appstate::RecordingStatus::paused);
    // A copy, so its fields can be passed as arguments without depending on the store's own record
    // during the call.
    const appstate::PendingDeepgramHandoff pending = *state->transcriptionRoute().pendingDeepgramHandoff();
    // The status is paused here, so the call must leave the pending hand-off, the placeholder and
    // the session engine as they are, and its message must not show up.
    state->cloudStream().restoreEngineAfterFailedDeepgramHandoff(pending.settings, pending.previousTranscriber,
        pending.previousRouteLease, pending.preReadyBuffer, pending.generationToken, u"late"_s);
    EXPECT_TRUE(state->transcriptionRoute().pendingDeepgramHandoff());
    EXPECT_EQ(state->transcriptionRoute().transcriber(), placeholder);
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine::deepgram);
    test::seam::setStatus(*state, appstate::RecordingStatus::recording);

    state->recording().pauseRecording(); // settles the hand-off before the gate closes
    EXPECT_EQ(state->recording().status().value(), appstate::RecordingStatus(appstate::RecordingStatus::paused));
    EXPECT_FALSE(state->transcriptionRoute().pendingDeepgramHandoff());
    EXPECT_EQ(state->transcriptionRoute().transcriber(), previous);
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine::local);
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Cloud transcription couldn't start: Cloud transcription was still connecting when the recording "
        u"paused. Continued with On this computer — private."_s);
    // All eight seconds come back, both the kept chunk 0 to 5 and the unfinished rest 6 and 7.
    ASSERT_TRUE(admitted(8));
    EXPECT_EQ(admittedSeconds(), range(0, 7));

    // The hand-off began more than twelve seconds ago after this step. A second rollback would
    // show up as repeated seconds or as a different transcriber.
    clock.advance(12s); // the readiness limit finds nothing left to roll back
    async::drainPostedWork();
    EXPECT_EQ(admittedSeconds(), range(0, 7));
    EXPECT_EQ(state->transcriptionRoute().transcriber(), previous);
}

TEST_F(CloudRouteTest, aHealthyStreamThatFailsDegradesOnceAndTheDeviceTakesOverTheChunksAfterIt)
{
    startOnTheStream();
    for (int second = 0; second < 9; ++second)
        captureStreamed(second);
    ASSERT_TRUE(admitted(7)); // the stream lags two seconds behind
    EXPECT_EQ(admittedSeconds(), range(0, 6));

    // The far-side stream drops; its reconnect is refused for good.
    systemStream.answering = false;
    // The refusal is set before the connection drops, so the first reconnect attempt already meets
    // it.
    systemStream.peer.refuseHandshakes(401);
    systemStream.peer.drop();
    ASSERT_TRUE(waitUntil([&] { return streamers.first()->state() == DeepgramStreamer::State::reconnecting; }));
    capture(9);
    capture(10);
    clock.advance(500ms); // the reconnect attempt
    // A 401 ends the stream instead of starting another round of retries, and that end is what
    // moves the session to the local engine.
    ASSERT_TRUE(
        waitUntil([&] { return state->transcriptionRoute().activeSessionEngine() == TranscriptionEngine::local; }));
    micStream.peer.drop(); // the other track failing too changes nothing more
    micStream.peer.refuseHandshakes(401);
    clock.advance(500ms);
    async::drainPostedWork();

    // The stream was sent 6...10 and is gone with them; the device transcribes from the degrade on,
    // and nothing the stream answered comes again.
    for (int second = 11; second < 17; ++second)
        capture(second);
    // Seven lines from the stream and six seconds from the device make 13. The gap is 7 to 10: the
    // peer heard 7 and 8 but did not answer them, and 9 and 10 were captured while the stream was
    // reconnecting.
    ASSERT_TRUE(admitted(13));
    EXPECT_EQ(admittedSeconds(), range(0, 6) + range(11, 16));
    // Seconds 11 to 16 arrive as exactly one chunk, so no audio from before the switch was put in
    // front of them.
    EXPECT_EQ(fallback->chunks, 1);
    EXPECT_EQ(state->transcriptionRoute().engineTransitions().value().size(), 1);
    EXPECT_EQ(state->transcriptionRoute().engineTransitions().value().first().to,
        u"local:"_s + Config::localWhisperModel(UserDefaults::standard()));
    ASSERT_TRUE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    EXPECT_EQ(state->transcriptionRoute().transcriptionPerformanceNotice().value()->message,
        u"Invalid API key (check Settings → Integrations). Transcription continues on-device for the rest of "
        u"this call."_s);
    EXPECT_EQ(state->transcriptionRoute().transcriber(), fallback);
    // Built once, with the call's own settings rather than the current ones.
    EXPECT_EQ(built, (QList<QStringList> { { u"local"_s, u"en"_s, u"Velmora, Kestrom"_s, u"small"_s } }));
    EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::local);
    EXPECT_EQ(state->transcriptionRoute().activeRecordingSettings()->engine, TranscriptionEngine::local);
    EXPECT_TRUE(waitUntil([&] { return placeholder->shutdowns == 1; }));
}

TEST_F(CloudRouteTest, aStreamThatFailsWhileThePauseLastsDegradesAtTheResumeAndLosesNothingAfterIt)
{
    startOnTheStream();
    for (int second = 0; second < 4; ++second)
        captureStreamed(second);
    clock.advance(2s);
    // The peer has answered only 0 and 1 at this point. Getting 2 and 3 admitted before the pause
    // means a later gap could only come from the pause or the resume.
    systemStream.answerTheRest();
    ASSERT_TRUE(admitted(4));
    // The fixture does not select an engine itself, so the value is remembered and compared
    // instead of being assumed.
    const TranscriptionEngine selected = state->transcriptionRoute().selectedTranscriptionEngine().value();
    state->recording().pauseRecording();
    // Both tracks fail during the pause.
    for (StreamPeer *stream : { &systemStream, &micStream }) {
        // Both tracks fail, yet the resume must produce one transition and one fallback engine,
        // not one for each track.
        stream->peer.refuseHandshakes(401);
        stream->peer.drop();
    }
    ASSERT_TRUE(waitUntil([&] {
        return streamers.at(0)->state() == DeepgramStreamer::State::reconnecting
            && streamers.at(1)->state() == DeepgramStreamer::State::reconnecting;
    }));
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] {
        return streamers.at(0)->state() == DeepgramStreamer::State::closed
            && streamers.at(1)->state() == DeepgramStreamer::State::closed;
    }));
    async::drainPostedWork();

    // Nothing shows during the pause.
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine::deepgram);
    EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value(), selected);
    EXPECT_EQ(state->transcriptionRoute().transcriber(), placeholder);
    EXPECT_TRUE(state->transcriptionRoute().engineTransitions().value().isEmpty());
    EXPECT_FALSE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    EXPECT_TRUE(built.isEmpty());

    state->recording().resumeRecording();
    // These checks follow the resume without waiting, so the whole switch has to be done by the
    // time resumeRecording returns.
    EXPECT_EQ(state->transcriptionRoute().activeSessionEngine(), TranscriptionEngine::local);
    EXPECT_EQ(state->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::local);
    EXPECT_EQ(state->transcriptionRoute().transcriber(), fallback);
    EXPECT_EQ(state->transcriptionRoute().engineTransitions().value().size(), 1);
    ASSERT_TRUE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    EXPECT_EQ(state->transcriptionRoute().transcriptionPerformanceNotice().value()->message,
        u"Invalid API key (check Settings → Integrations). Transcription continues on-device for the rest of "
        u"this call."_s);
    // Six seconds fill one chunk for the fallback engine. The result 0 to 9 shows that the first
    // second after the resume already reached it.
    for (int second = 4; second < 10; ++second)
        capture(second);
    ASSERT_TRUE(admitted(10));
    EXPECT_EQ(admittedSeconds(), range(0, 9));
    EXPECT_EQ(built.size(), 1);

    // A second pause and resume degrade nothing again.
    state->recording().pauseRecording();
    state->recording().resumeRecording();
    EXPECT_EQ(state->transcriptionRoute().engineTransitions().value().size(), 1);
}

TEST_F(CloudRouteTest, aStreamFailureDuringThePauseIsForgottenByAStop)
{
    startOnTheStream();
    captureStreamed(0);
    state->recording().pauseRecording();
    systemStream.peer.refuseHandshakes(401);
    systemStream.peer.drop();
    ASSERT_TRUE(waitUntil([&] { return streamers.first()->state() == DeepgramStreamer::State::reconnecting; }));
    clock.advance(500ms);
    // The stream must be closed for good before the stop. Otherwise the test would not show that a
    // recorded failure is forgotten.
    ASSERT_TRUE(waitUntil([&] { return streamers.first()->state() == DeepgramStreamer::State::closed; }));
    async::drainPostedWork();

    // From a paused call the toggle stops the recording, and the wait lets the stop run until the
    // status is idle.
    state->recording().toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return state->recording().status().value().kind == appstate::RecordingStatus::idle; }));
    state->recording().resumeRecording(); // not paused any more: nothing to resume, nothing degrades
    EXPECT_TRUE(state->transcriptionRoute().engineTransitions().value().isEmpty());
    EXPECT_FALSE(state->transcriptionRoute().transcriptionPerformanceNotice().value());
    EXPECT_TRUE(built.isEmpty());
}

TEST_F(CloudRouteTest, streamLinesCarryLetteredSpeakersAndNoticesAreCleanedUpOutsideText)
{
    startOnTheStream();
    ASSERT_TRUE(systemStream.peer.waitForConnections(1));
    EXPECT_FALSE(state->transcriptionRoute().pendingDeepgramHandoff());
    // Speaker numbers become letters counted from A, so 2 gives C. Numbers past the alphabet stop
    // at Z, a negative one stops at A as checked further down, and a result without a speaker
    // leaves the label empty.
    const struct
    {
        std::optional<int> speaker;
        std::optional<QString> label;
    } cases[]
        = { { 2, u"Speaker C"_s }, { 40, u"Speaker Z"_s }, { 0, u"Speaker A"_s }, { std::nullopt, std::nullopt } };
    int n = 0;
    for (const auto &c : cases) {
        // Each case sends a different phrase, so a line cannot be mistaken for a repeat of the one
        // before it.
        systemStream.peer.sendText(finalResult(phrase(n), c.speaker));
        ++n;
        ASSERT_TRUE(admitted(n));
        EXPECT_EQ(state->recordingState().transcript.value().last().speaker(), c.label) << n;
        EXPECT_EQ(
            state->recordingState().transcript.value().last().transcriptionEngine(), TranscriptionEngine::deepgram);
    }
    EXPECT_EQ(appstate::streamSpeakerLabel(-3), u"Speaker A"_s);

    // The control character disappears next to the space already there, and the line break and the
    // zero-width space each turn into a plain space. The text is also cut, here from 500
    // characters to 200.
    EXPECT_EQ(appstate::cloudNoticeText(u"bad\u0007 gate\nway\u200B!"_s), u"bad gate way !"_s);
    EXPECT_EQ(text::characterCount(appstate::cloudNoticeText(QString(500, u'x'))), 200);
    // Unlike a 401, a 500 leaves the stream retrying, so it goes through all seven attempts.
    systemStream.peer.refuseHandshakes(500);
    systemStream.peer.drop(); // seven failed reconnects raise the stream's notice
    for (int attempt = 0; attempt < 7; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return streamers.first()->state() == DeepgramStreamer::State::reconnecting; }));
        // Fifteen seconds step over the wait before the next attempt, however far that wait has
        // grown within these seven rounds.
        clock.advance(15s);
    }
    ASSERT_TRUE(waitUntil([&] { return state->contextState().lastError.value().has_value(); }));
    EXPECT_EQ(state->contextState().lastError.value(), u"Deepgram: Reconnecting to Deepgram…"_s);
}

TEST_F(CloudRouteTest, provisionalLinesDropEchoRepeatsAndCallsThatAreStillStarting)
{
    startOnTheStream();
    ASSERT_TRUE(micStream.peer.waitForConnections(1));

    int changes = 0;
    // The handle is kept in a local so the notifier stays registered until the test ends.
    const auto notifier = state->recordingState().provisional.addNotifier([&] { ++changes; });
    micStream.peer.sendText(interimResult(u"let us look at the numbers"_s));
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    // The same interim text again must not count as a change. If it did, the wait below would end
    // on the repeat, with the text still showing, and the check for an empty value would fail.
    micStream.peer.sendText(interimResult(u"let us look at the numbers"_s));
    micStream.peer.sendText(finalResult(phrase(0))); // then clears the interim text
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    EXPECT_TRUE(state->recordingState().provisional.value().isEmpty());

    // The microphone hearing the far side's words of a moment ago shows nothing.
    for (const QString &line :
        { u"we need to finish the quarterly report"_s, u"before the board meeting on thursday"_s })
        state->chunkRoad().ingestStreamedLine(
            line, TranscriptSource::system, std::nullopt, TranscriptionEngine::deepgram, clock.now());
    // The microphone text runs across the end of the first far-side line into the second and ends
    // in a full stop that neither has, so the match cannot rest on a single identical line.
    state->cloudStream().setProvisional(
        u"we need to finish the quarterly report before the board."_s, TranscriptSource::mic);
    EXPECT_FALSE(state->recordingState().provisional.value().contains(TranscriptSource::mic));

    // While the call is starting interim text is not shown (nor is its clearing).
    test::seam::setStatus(*state, appstate::RecordingStatus::starting);
    const qsizetype lines = state->recordingState().transcript.value().size();
    // Messages on one connection arrive in order, so once the finished line is admitted, this
    // interim text has been handled as well.
    micStream.peer.sendText(interimResult(u"ready when you are"_s));
    micStream.peer.sendText(finalResult(phrase(1)));
    // The finished line is admitted even while the call is starting; only the provisional text is
    // held back.
    ASSERT_TRUE(waitUntil([&] { return state->recordingState().transcript.value().size() == lines + 1; }));
    EXPECT_TRUE(state->recordingState().provisional.value().isEmpty());
    EXPECT_EQ(changes, 2);
}

TEST_F(CloudRouteTest, completingWithAnotherRoutesTokenKeepsTheRecordButStillRetiresTheTranscriber)
{
    for (StreamPeer *stream : { &systemStream, &micStream })
        stream->peer.setAutoPong(false);
    startOnTheDevice();
    handOffToTheStream();
    const auto other = std::make_shared<ScriptedEngine>();
    const auto otherLease = std::make_shared<TranscriptionRouteLease>();
    // The token has generation number 1 like the pending one but is a different object, which is
    // not enough to complete the hand-off. The transcriber and lease passed in are still retired,
    // while the pending record and its previous engine stay in place.
    state->cloudStream().completeDeepgramHandoff(
        other, otherLease, std::make_shared<RecordingGenerationToken>(1, clock.now()));
    EXPECT_TRUE(state->transcriptionRoute().pendingDeepgramHandoff());
    EXPECT_EQ(state->transcriptionRoute().pendingDeepgramPreviousTranscriber(), previous);
    EXPECT_FALSE(otherLease->isAccepting());
    EXPECT_TRUE(waitUntil([&] { return other->shutdowns == 1; }));
}

} // namespace VELMORA_UNITY_ID
