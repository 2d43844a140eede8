// The live chunk road end to end: real route primitives, a real store, engines that answer when
// the test says so (out of order, failing, or never).

#include "AppStateTestFixture.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/WAVEncoder.h"
#include "Platform/Async.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/RussianDriftRecoveringTranscriptionService.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "support/RunAsync.h"

#include <QThread>

#include <span>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Every chunk waits until the test answers it, so completion order is the test's to choose.
struct HeldCalls
{
    struct Call
    {
        QByteArray wav;
        QString streamID;
        CheckedContinuation<QString> reply;
    };
    std::vector<Call> calls;
    std::function<void()> onCall;

    QCoro::Task<QString> hold(TaskContext context, QByteArray wav, std::optional<QString> streamID)
    {
        co_return co_await withCheckedContinuation<QString>(
            [this, wav, streamID](CheckedContinuation<QString> reply) {
                calls.push_back({ wav, streamID.value_or(QString()), reply });
                if (onCall)
                    onCall();
            },
            { .name = "held.transcribe", .context = context });
    }
};

class HeldEngine : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        return held.hold(context, std::move(wav), std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override
    {
        return held.hold(context, std::move(wav), std::move(streamID));
    }
    HeldCalls held;
};

class HeldLabellingEngine final : public LocalDiarizedTranscription
{
public:
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        return held.hold(context, std::move(wav), std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override
    {
        return held.hold(context, std::move(wav), std::move(streamID));
    }
    void appendSystemSamples(std::span<const qint16>, qint64) override { }
    HeldCalls held;
};

class FailingEngine final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override
    {
        throw Error(message);
        co_return QString();
    }
    using TranscriptionService::transcribe;
    QString message;
};

class FixedEngine : public TranscriptionService
{
public:
    explicit FixedEngine(QString text)
        : text(std::move(text))
    { }
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return text; }
    using TranscriptionService::transcribe;
    QString text;
};

class CallbackEngine final : public TranscriptionService
{
public:
    explicit CallbackEngine(QString text)
        : text(std::move(text))
    { }
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override
    {
        ++calls;
        if (onCall)
            onCall();
        co_return text;
    }
    using TranscriptionService::transcribe;
    QString text;
    int calls = 0;
    std::function<void()> onCall;
};

// An engine that keeps the stream id and the place of each chunk the road hands it.
class PlaceRecordingEngine final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribeAt(
        TaskContext, QByteArray, std::optional<QString> streamID, std::optional<qint64> startSample) override
    {
        places.append({ streamID.value_or(QString()), startSample });
        co_return QString();
    }
    QList<std::pair<QString, std::optional<qint64>>> places;
};

// A Russian-guarded engine whose primary text drifted and whose recovery engine heard it right.
class DriftGuardedEngine final : public RussianDriftRecoveringTranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return u"мы the бюджет and it"_s; }
    using TranscriptionService::transcribe;
    QString language() const override { return u"ru"_s; }
    QStringList protectedTerms() const override { return {}; }
    std::shared_ptr<TranscriptionService> recovery() const override { return recoveryEngine; }
    std::shared_ptr<TranscriptionService> recoveryEngine = std::make_shared<FixedEngine>(u"мы обсудили бюджет"_s);
};

// A chunk of `seconds` of silence whose first byte carries its number.
QByteArray chunkWAV(int number, double seconds = 1)
{
    QByteArray wav(44 + qsizetype(seconds * 32000), '\0');
    wav[44] = char(number);
    return wav;
}

const QString chunkTexts[] = {
    u"alpha planning starts with the quarterly budget"_s,
    u"bravo marketing wants two extra hires"_s,
    u"charlie legal review finishes next tuesday"_s,
    u"delta the vendor contract renews in march"_s,
    u"echo support tickets doubled after launch"_s,
    u"foxtrot nobody owns the migration yet"_s,
};

class ChunkRoad : public test::StoreFixture
{
protected:
    ChunkRoad()
    {
        AppStateDependencies dependencies;
        dependencies.hooks.microphoneIsolatedOverride = true;
        rebuildStore(std::move(dependencies));
        test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
        test::seam::setChunkGeneration(*state, 7);
    }

    // Delivers the chunks from a thread of their own, as the capture layer does; the n-th was
    // captured n × 5 s after the first.
    static void deliverFromCaptureThread(const AudioChunkBuffer::ChunkHandler &handler, int first, int count)
    {
        std::thread capture([&] {
            for (int n = first; n < first + count; ++n)
                handler(chunkWAV(n), { 1.0, 600.0 - n * 5.0, std::nullopt });
        });
        capture.join();
    }

    QStringList transcriptTexts() const
    {
        QStringList texts;
        for (const TranscriptEntry &line : state->recordingState().transcript.value())
            texts.append(line.text());
        return texts;
    }

    std::shared_ptr<RecordingGenerationToken> token
        = std::make_shared<RecordingGenerationToken>(7, QDateTime::currentDateTimeUtc().addSecs(-3600));
    std::shared_ptr<TranscriptionRouteLease> lease = std::make_shared<TranscriptionRouteLease>();
};

} // namespace

TEST_F(ChunkRoad, chunksAnsweredOutOfOrderAreAdmittedOnceEachInCaptureOrder)
{
    auto engine = std::make_shared<HeldEngine>();
    const auto handler = state->chunkRoad().liveChunkHandler(
        TranscriptSource::system, engine, TranscriptionEngine::server, token, lease, nullptr);
    deliverFromCaptureThread(handler, 0, 6);
    ASSERT_TRUE(test::waitUntil([&] { return engine->held.calls.size() == 6; }));
    EXPECT_EQ(lease->inFlight(), 6);
    for (const auto &call : engine->held.calls)
        EXPECT_EQ(call.streamID, u"7:system"_s);

    for (int n : { 3, 1, 5, 0, 4, 2 }) {
        const auto it = std::find_if(engine->held.calls.begin(), engine->held.calls.end(),
            [&](const HeldCalls::Call &call) { return call.wav[44] == char(n); });
        ASSERT_NE(it, engine->held.calls.end());
        it->reply.resume(chunkTexts[n]);
    }
    ASSERT_TRUE(test::waitUntil([&] { return lease->inFlight() == 0; }));
    EXPECT_EQ(transcriptTexts(), QStringList(std::begin(chunkTexts), std::end(chunkTexts)));

    // A route change while the next chunk is out makes its answer stale: dropped silently.
    deliverFromCaptureThread(handler, 6, 1);
    ASSERT_TRUE(test::waitUntil([&] { return engine->held.calls.size() == 7; }));
    test::seam::setChunkGeneration(*state, 8);
    engine->held.calls.back().reply.resume(u"golf this line belongs to a retired route"_s);
    ASSERT_TRUE(test::waitUntil([&] { return lease->inFlight() == 0; }));
    EXPECT_EQ(state->recordingState().transcript.value().size(), 6);

    // A closed lease refuses new chunks before any work starts.
    bool drained = false;
    lease->close([&] { drained = true; });
    EXPECT_TRUE(drained);
    deliverFromCaptureThread(handler, 7, 1);
    async::drainPostedWork();
    EXPECT_EQ(engine->held.calls.size(), 7u);
}

// An engine that carries context from chunk to chunk learns where in its track each chunk begins,
// so it can tell one that continues the last from one that overlaps it.
TEST_F(ChunkRoad, eachChunkReachesTheEngineWithItsPlaceInTheTrack)
{
    auto engine = std::make_shared<PlaceRecordingEngine>();
    const auto handler = state->chunkRoad().liveChunkHandler(
        TranscriptSource::mic, engine, TranscriptionEngine::local, token, lease, nullptr);
    std::thread capture([&] {
        handler(chunkWAV(0, 6), { 6.0, 8.0, 0 });
        handler(chunkWAV(1, 6), { 6.0, 2.0, 72'000 });
        handler(chunkWAV(2), { 1.0, 1.0, std::nullopt });
    });
    capture.join();
    ASSERT_TRUE(test::waitUntil([&] { return lease->inFlight() == 0; }));
    QList<std::pair<QString, std::optional<qint64>>> places = engine->places;
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places,
        (QList<std::pair<QString, std::optional<qint64>>> {
            { u"7:mic"_s, std::nullopt }, { u"7:mic"_s, 0 }, { u"7:mic"_s, 72'000 } }));
}

// An engine that answers each chunk by where it begins in its track (and how long it is, where
// `spanAnswers` says), and keeps what it was given.
class PlacedEngine final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribeAt(
        TaskContext, QByteArray wav, std::optional<QString>, std::optional<qint64> startSample) override
    {
        given.append({ startSample.value_or(-1), wav });
        if (const auto answer = spanAnswers.constFind({ startSample.value_or(-1), (wav.size() - 44) / 2 });
            answer != spanAnswers.cend())
            co_return *answer;
        co_return answers.value(startSample.value_or(-1));
    }
    QMap<qint64, QString> answers;
    QMap<std::pair<qint64, qint64>, QString> spanAnswers;
    QList<std::pair<qint64, QByteArray>> given;
};

namespace {

// 20 s of a loud track whose every sample tells where it lies, and the chunk of it [from, to).
std::vector<qint16> tellingTrack()
{
    std::vector<qint16> track(16000 * 20);
    for (size_t i = 0; i < track.size(); ++i)
        track[i] = qint16(i % 30011);
    return track;
}

QByteArray trackChunk(const std::vector<qint16> &track, qint64 from, qint64 to)
{
    return WAVEncoder::encode(std::span(track).subspan(size_t(from), size_t(to - from)), 16000);
}

using TrackSpan = std::pair<qint64, qint64>;

// From an empty transcript, each chunk [from, to) of `track` in turn to `engine` on the far
// side's track, placed at its first sample as the chunker places it.
void feedTrack(AppState &state, const std::vector<qint16> &track, const std::vector<TrackSpan> &chunks,
    const std::shared_ptr<TranscriptionService> &engine)
{
    test::seam::setTranscript(state, {});
    test::seam::setLastChunkText(state, {});
    for (const auto &[from, to] : chunks)
        test::runAsync(state.chunkRoad().dispatchTranscription(TaskContext(), trackChunk(track, from, to),
            TranscriptSource::system, std::nullopt, engine, TranscriptionEngine::local, std::nullopt, from,
            std::nullopt));
}

} // namespace

// A chunk the voice gate passed holds speech: when the engine hears nothing in it alone, it is
// heard again after the end of the chunk just before it, and the words only it held are kept.
// After a pause (audio the voice gate held back or the chunker left out), the pause is heard as
// silence, and so is a chunk whose answer is only the last chunk's words again.
TEST_F(ChunkRoad, aVoicedChunkHeardAsNothingIsHeardAgainAfterTheChunkBeforeIt)
{
    // Cut into 6 s chunks.
    const std::vector<qint16> track = tellingTrack();
    const QString ready = u"the numbers for the quarter are ready"_s;
    const QString funding = u"and the funding closes on Friday"_s;
    // What the engine is given to hear again: the track from `from` up to `held`, silence up to
    // the chunk's start, then the chunk.
    struct Again
    {
        qint64 from, held;
    };
    constexpr qint64 unplaced = -1; // heard again as a chunk of its own
    struct Case
    {
        const char *name;
        std::vector<TrackSpan> chunks;
        QMap<qint64, QString> answers;
        // Where each chunk the engine was given begins: the first chunk heard together with the
        // one after it last, as a chunk of its own (no answer, so the two stay as heard).
        QList<qint64> asked;
        std::optional<Again> again;
        QString shown;
    };
    const Case cases[] = {
        { "overlapping the one before", { { 0, 96'000 }, { 72'000, 168'000 } },
            { { 0, ready }, { 24'000, u"quarter are ready and the funding closes on Friday"_s } },
            { 0, 72'000, 24'000, unplaced }, Again { 24'000, 72'000 }, ready + u' ' + funding },
        { "cut where the one before ends", { { 0, 96'000 }, { 96'000, 192'000 } },
            { { 0, ready }, { 48'000, u"quarter are ready and the funding closes on Friday"_s } },
            { 0, 96'000, 48'000, unplaced }, Again { 48'000, 96'000 }, ready + u' ' + funding },
        { "heard as nothing again", { { 0, 96'000 }, { 72'000, 168'000 } }, { { 0, ready } }, { 0, 72'000, 24'000 },
            Again { 24'000, 72'000 }, ready },
        { "the track's first", { { 72'000, 168'000 } }, {}, { 72'000 }, std::nullopt, u""_s },
        { "after a pause longer than the lead-in", { { 0, 96'000 }, { 160'000, 256'000 } },
            { { 0, ready }, { unplaced, funding } }, { 0, 160'000, unplaced }, Again { 112'000, 112'000 },
            ready + u' ' + funding },
        { "after a second's pause", { { 0, 96'000 }, { 112'000, 208'000 } },
            { { 0, ready }, { unplaced, u"quarter are ready and the funding closes on Friday"_s } },
            { 0, 112'000, unplaced }, Again { 64'000, 96'000 }, ready + u' ' + funding },
        { "after a pause, only the last chunk's words", { { 0, 96'000 }, { 160'000, 256'000 } },
            { { 0, ready }, { 160'000, u"quarter are ready."_s }, { unplaced, funding } }, { 0, 160'000, unplaced },
            Again { 112'000, 112'000 }, ready + u' ' + funding },
        { "after a pause, heard as nothing again", { { 0, 96'000 }, { 160'000, 256'000 } }, { { 0, ready } },
            { 0, 160'000, unplaced }, Again { 112'000, 112'000 }, ready },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<PlacedEngine>();
        engine->answers = c.answers;
        feedTrack(*state, track, c.chunks, engine);
        QList<qint64> asked;
        for (const auto &[at, wav] : engine->given)
            asked.append(at);
        EXPECT_EQ(asked, c.asked);
        if (c.again && size_t(engine->given.size()) > c.chunks.size()) {
            const auto &[lastFrom, lastTo] = c.chunks.back();
            std::vector<qint16> expected(track.begin() + c.again->from, track.begin() + c.again->held);
            expected.resize(size_t(lastFrom - c.again->from), 0);
            expected.insert(expected.end(), track.begin() + lastFrom, track.begin() + lastTo);
            EXPECT_EQ(engine->given[qsizetype(c.chunks.size())].second, WAVEncoder::encode(expected, 16000));
        }
        EXPECT_EQ(transcriptTexts().join(u' ').toStdString(), c.shown.toStdString());
    }
}

// A voiced chunk answered with far fewer words than its speech holds (at the track's own rate so
// far, or at a floor before it has one) was heard in part: it is heard again with the end of the
// chunk before it, or with silence after it when there is none, and the answer with more words of
// its own beyond the seam is kept.
TEST_F(ChunkRoad, aVoicedChunkHeardInPartIsHeardAgainWithMoreAudioAroundIt)
{
    const std::vector<qint16> track = tellingTrack();
    const QString opening = u"so the first thing on my list today is the supplier contract for the north warehouse"_s;
    const QString whole = u"and the legal team wants the signed copy back before the end of the week"_s;
    constexpr qint64 ownChunk = -1; // heard again as a chunk of its own
    struct Case
    {
        const char *name;
        std::vector<TrackSpan> chunks;
        QMap<qint64, QString> answers;
        QList<qint64> asked;
        qint64 silenceAfter; // samples of silence after the last chunk heard again
        QString shown;
    };
    const Case cases[] = {
        { "below the track's rate, after the chunk before", { { 0, 96'000 }, { 72'000, 168'000 } },
            { { 0, opening }, { 72'000, u"end of the week"_s }, { 24'000, u"north warehouse "_s + whole } },
            { 0, 72'000, 24'000, ownChunk }, 0, opening + u' ' + whole },
        { "below the floor, the track's first", { { 0, 96'000 } }, { { 0, u"the week"_s }, { ownChunk, whole } },
            { 0, ownChunk }, 32'000, whole },
        { "heard again with no more words", { { 0, 96'000 } }, { { 0, u"the week"_s }, { ownChunk, u"week"_s } },
            { 0, ownChunk }, 32'000, u"the week"_s },
        { "heard whole", { { 0, 96'000 } }, { { 0, whole } }, { 0 }, 0, whole },
    };
    int generation = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A call of its own: the track's rate starts anew.
        test::seam::setChunkGeneration(*state, ++generation);
        auto engine = std::make_shared<PlacedEngine>();
        engine->answers = c.answers;
        feedTrack(*state, track, c.chunks, engine);
        QList<qint64> asked;
        for (const auto &[at, wav] : engine->given)
            asked.append(at);
        EXPECT_EQ(asked, c.asked);
        if (c.silenceAfter > 0 && !engine->given.isEmpty()) {
            const auto &[from, to] = c.chunks.back();
            std::vector<qint16> expected(track.begin() + from, track.begin() + to);
            expected.resize(expected.size() + size_t(c.silenceAfter), 0);
            EXPECT_EQ(engine->given.last().second, WAVEncoder::encode(expected, 16000));
        }
        EXPECT_EQ(transcriptTexts().join(u' ').toStdString(), c.shown.toStdString());
    }
}

// A track's first chunk is heard alone: once the chunk after it carries it on at once, the two are
// heard again in one window, and when that hears most of what the two heard apart it takes the
// place of the first chunk's line and of the second's words. Only for a chunk with none of its
// track remembered before it, and never across a pause.
TEST_F(ChunkRoad, aFirstChunkHeardAloneIsHeardAgainWithTheChunkAfterIt)
{
    const std::vector<qint16> track = tellingTrack();
    const QString alone = u"lear bow and session move the launch of the app"_s;
    const QString after = u"the marketing team changed its plans"_s;
    const QString together
        = u"Leopold and Saoirse moved the launch of the app. The marketing team changed its plans."_s;
    const QString third = u"nothing else moves with it"_s;
    QStringList markers;
    for (int i = 0; i < 16; ++i)
        markers.append(u"[Music]"_s);
    const QString markersOnly = markers.join(u' ');
    constexpr qint64 heardOut = 32'000; // the silence the two are heard out with
    constexpr qint64 ownChunk = -1; // as a chunk of its own
    struct Case
    {
        const char *name;
        std::vector<TrackSpan> chunks;
        QMap<TrackSpan, QString> answers;
        QList<TrackSpan> asked;
        QStringList shown;
    };
    const Case cases[] = {
        { "cut where the first ends", { { 0, 96'000 }, { 96'000, 192'000 } },
            { { { 0, 96'000 }, alone }, { { 96'000, 96'000 }, after }, { { ownChunk, 192'000 + heardOut }, together } },
            { { 0, 96'000 }, { 96'000, 96'000 }, { ownChunk, 192'000 + heardOut } }, { together } },
        { "overlapping the first", { { 0, 96'000 }, { 72'000, 168'000 } },
            { { { 0, 96'000 }, alone }, { { 72'000, 96'000 }, after }, { { ownChunk, 168'000 + heardOut }, together } },
            { { 0, 96'000 }, { 72'000, 96'000 }, { ownChunk, 168'000 + heardOut } }, { together } },
        { "hearing less together", { { 0, 96'000 }, { 96'000, 192'000 } },
            { { { 0, 96'000 }, alone }, { { 96'000, 96'000 }, after },
                { { ownChunk, 192'000 + heardOut }, u"Leopold."_s } },
            { { 0, 96'000 }, { 96'000, 96'000 }, { ownChunk, 192'000 + heardOut } }, { alone, after } },
        // Most of the words, but not the second's closing ones: they would be lost with it.
        { "stopping short of the second's words", { { 0, 96'000 }, { 96'000, 192'000 } },
            { { { 0, 96'000 }, alone }, { { 96'000, 96'000 }, after },
                { { ownChunk, 192'000 + heardOut },
                    u"Leopold and Saoirse then moved the launch of the app. The marketing team"_s } },
            { { 0, 96'000 }, { 96'000, 96'000 }, { ownChunk, 192'000 + heardOut } }, { alone, after } },
        // Admission's clean-up leaves nothing of what the two heard together: the second's words
        // still go in.
        { "left as nothing by admission", { { 0, 96'000 }, { 96'000, 192'000 } },
            { { { 0, 96'000 }, alone }, { { 96'000, 96'000 }, after },
                { { ownChunk, 192'000 + heardOut }, markersOnly } },
            { { 0, 96'000 }, { 96'000, 96'000 }, { ownChunk, 192'000 + heardOut } }, { alone, after } },
        { "after a pause", { { 0, 96'000 }, { 112'000, 208'000 } },
            { { { 0, 96'000 }, alone }, { { 112'000, 96'000 }, after } }, { { 0, 96'000 }, { 112'000, 96'000 } },
            { alone, after } },
        { "and the chunk after them", { { 0, 96'000 }, { 96'000, 192'000 }, { 192'000, 288'000 } },
            { { { 0, 96'000 }, alone }, { { 96'000, 96'000 }, after }, { { ownChunk, 192'000 + heardOut }, together },
                { { 192'000, 96'000 }, third } },
            { { 0, 96'000 }, { 96'000, 96'000 }, { ownChunk, 192'000 + heardOut }, { 192'000, 96'000 } },
            { together, third } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<PlacedEngine>();
        engine->spanAnswers = c.answers;
        feedTrack(*state, track, c.chunks, engine);
        QList<TrackSpan> asked;
        for (const auto &[at, wav] : engine->given)
            asked.append({ at, (wav.size() - 44) / 2 });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(transcriptTexts(), c.shown);
    }
}

TEST_F(ChunkRoad, anAbandonedTokenNeverBecomesCurrentAgain)
{
    auto engine = std::make_shared<FixedEngine>(chunkTexts[0]);
    token->abandon();
    const auto handler = state->chunkRoad().liveChunkHandler(
        TranscriptSource::system, engine, TranscriptionEngine::server, token, lease, nullptr);
    // However many route changes follow, no generation the store hands out is the abandoned one.
    for (int generation = 0; generation < 3; ++generation) {
        test::seam::setChunkGeneration(*state, generation);
        deliverFromCaptureThread(handler, generation, 1);
        ASSERT_TRUE(test::waitUntil([&] { return lease->inFlight() == 0; }));
    }
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
}

TEST_F(ChunkRoad, aLabellingEnginesChunksRunOneAfterAnotherInCaptureOrder)
{
    auto engine = std::make_shared<HeldLabellingEngine>();
    qsizetype linesWhenSecondStarted = -1;
    engine->held.onCall = [&] {
        if (engine->held.calls.size() == 2)
            linesWhenSecondStarted = state->recordingState().transcript.value().size();
    };
    const auto handler = state->chunkRoad().liveChunkHandler(
        TranscriptSource::system, engine, TranscriptionEngine::local, token, lease, nullptr);
    deliverFromCaptureThread(handler, 0, 2);
    ASSERT_TRUE(test::waitUntil([&] { return engine->held.calls.size() == 1; }));
    async::drainPostedWork();
    EXPECT_EQ(engine->held.calls.size(), 1u); // the second waits for its turn
    engine->held.calls[0].reply.resume(chunkTexts[0]);
    ASSERT_TRUE(test::waitUntil([&] { return engine->held.calls.size() == 2; }));
    EXPECT_EQ(linesWhenSecondStarted, 1);
    engine->held.calls[1].reply.resume(chunkTexts[1]);
    ASSERT_TRUE(test::waitUntil([&] { return lease->inFlight() == 0; }));
    EXPECT_EQ(transcriptTexts(), QStringList({ chunkTexts[0], chunkTexts[1] }));
}

TEST_F(ChunkRoad, theLeaseAndTicketAreReleasedWhenTheStoreGoesAwayMidChunk)
{
    auto engine = std::make_shared<HeldLabellingEngine>();
    const auto handler = state->chunkRoad().liveChunkHandler(
        TranscriptSource::system, engine, TranscriptionEngine::local, token, lease, nullptr);
    deliverFromCaptureThread(handler, 0, 2);
    ASSERT_TRUE(test::waitUntil([&] { return engine->held.calls.size() == 1; }));
    state.reset();
    ASSERT_TRUE(test::waitUntil([&] { return lease->inFlight() == 0; }));
    EXPECT_EQ(engine->held.calls.size(), 1u); // the queued chunk was released without transcribing
}

TEST_F(ChunkRoad, captureTimesNeverPrecedeTheRoutesStart)
{
    const QDateTime routeStart = QDateTime::currentDateTimeUtc().addSecs(3600);
    token = std::make_shared<RecordingGenerationToken>(7, routeStart);
    const auto handler = state->chunkRoad().liveChunkHandler(TranscriptSource::system,
        std::make_shared<FixedEngine>(chunkTexts[2]), TranscriptionEngine::server, token, lease, nullptr);
    deliverFromCaptureThread(handler, 0, 1);
    ASSERT_TRUE(test::waitUntil([&] { return lease->inFlight() == 0; }));
    ASSERT_EQ(state->recordingState().transcript.value().size(), 1);
    EXPECT_EQ(state->recordingState().transcript.value().first().timestamp(), routeStart);
}

TEST_F(ChunkRoad, engineFailuresAreShownOnceAsOnePlainLine)
{
    auto engine = std::make_shared<FailingEngine>();
    engine->message = u"upstream\u0007 refused\nthe chunk "_s + QString(400, u'x');
    int lastErrorChanges = 0;
    const auto watch = state->contextState().lastError.addNotifier([&] { ++lastErrorChanges; });
    for (int n = 0; n < 2; ++n)
        test::runAsync(state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(n), TranscriptSource::system,
            std::nullopt, engine, TranscriptionEngine::server, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(lastErrorChanges, 1);
    const QString shown = state->contextState().lastError.value().value_or(QString());
    EXPECT_TRUE(
        shown.startsWith(u"upstream  refused the chunk xxx"_s) || shown.startsWith(u"upstream refused the chunk xxx"_s))
        << qPrintable(shown);
    EXPECT_FALSE(shown.contains(u'\n'));
    EXPECT_LE(shown.size(), 300);

    // The on-device engine's failure is its readiness too.
    engine->message = u"model file is damaged"_s;
    test::runAsync(state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(3), TranscriptSource::system,
        std::nullopt, engine, TranscriptionEngine::local, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value(),
        appstate::TranscriptionState::makeFailed(u"model file is damaged"_s));
    EXPECT_EQ(state->contextState().lastError.value(), u"model file is damaged"_s);
}

// A failure the on-device engine showed (a damaged model) goes once a chunk decodes again (the
// model was repaired); an error that something else showed since stays.
TEST_F(ChunkRoad, anEngineThatWorksAgainWithdrawsTheFailureItShowed)
{
    auto failing = std::make_shared<FailingEngine>();
    failing->message = u"The Parakeet model on this computer is damaged, so Brindove set it aside."_s;
    const auto dispatch = [&](std::shared_ptr<TranscriptionService> engine, int n) {
        test::runAsync(state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(n), TranscriptSource::system,
            std::nullopt, std::move(engine), TranscriptionEngine::local, std::nullopt, std::nullopt, std::nullopt));
    };
    const auto repaired = std::make_shared<FixedEngine>(chunkTexts[0]);
    for (const bool otherErrorSince : { false, true }) {
        SCOPED_TRACE(otherErrorSince ? "another error since" : "the failure still shown");
        dispatch(failing, 0);
        ASSERT_EQ(state->contextState().lastError.value(), failing->message);
        const QString other = u"Google Calendar couldn't be read."_s;
        if (otherErrorSince)
            state->callContext().setLastError(other);
        dispatch(repaired, 1);
        EXPECT_EQ(state->transcriptionRoute().transcriptionState().value().kind, appstate::TranscriptionState::ready);
        EXPECT_EQ(state->contextState().lastError.value(), otherErrorSince ? std::optional(other) : std::nullopt);
        state->callContext().setLastError(std::nullopt);
    }
}

TEST_F(ChunkRoad, blankAnswersAddNothingAndSuccessMarksTheEngineReady)
{
    test::seam::setLastChunkText(*state, { { TranscriptSource::system, u"earlier text"_s } });
    test::runAsync(state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(0), TranscriptSource::system,
        std::nullopt, std::make_shared<FixedEngine>(u"   \n "_s), TranscriptionEngine::local, std::nullopt,
        std::nullopt, std::nullopt));
    EXPECT_TRUE(state->recordingState().transcript.value().isEmpty());
    // The next chunk overlaps the blank one, not the earlier text.
    EXPECT_FALSE(state->recordingState().lastChunkText.contains(TranscriptSource::system));
    EXPECT_EQ(state->transcriptionRoute().transcriptionState().value().kind, appstate::TranscriptionState::ready);
}

// Six-second chunks that share 1.5 s, as the live chunker cuts them: the n-th starts at n × 4.5 s
// (by its first sample, or by its capture time when it has no sample index).
TEST_F(ChunkRoad, eachChunkIsStitchedToTheChunkItOverlaps)
{
    constexpr qint64 step = 72'000;
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    struct Step
    {
        std::optional<QString> answer; // none: the engine fails
        std::optional<qint64> startSample {};
        std::optional<int> capturedStep {}; // captured this many steps after the first chunk
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        QStringList lines;
    };
    const QString ready = u"the numbers are ready thank you"_s;
    const QString joining = u"thank you all for joining"_s;
    const Case cases[] = {
        { "after a blank chunk", { { ready }, { u""_s }, { joining } }, { ready, joining } },
        { "after a failed chunk", { { ready }, { std::nullopt }, { joining } }, { ready, joining } },
        { "after a chunk the voice gate held back", { { ready, 0 }, { joining, 2 * step } }, { ready, joining } },
        { "after a chunk the voice gate held back, by capture time", { { ready, {}, 0 }, { joining, {}, 2 } },
            { ready, joining } },
        { "overlapping by capture time", { { ready, {}, 0 }, { joining, {}, 1 } }, { ready, u"all for joining"_s } },
        { "one word on shared audio",
            { { u"that is the plan for the call today."_s, 0 }, { u"today. Let's start"_s, step } },
            { u"that is the plan for the call today."_s, u"Let's start"_s } },
        { "after a chunk that was all overlap",
            { { u"please send the quarterly numbers to Maria"_s, 0 },
                { u"send the quarterly numbers to Nadia"_s, step }, { u"Nadia before Friday"_s, 2 * step } },
            { u"please send the quarterly numbers to Maria"_s, u"before Friday"_s } },
        { "after a chunk answered late",
            { { u"alpha planning starts with the budget"_s, 0 }, { u"the vendor contract renews in March"_s, 2 * step },
                { u"bravo marketing wants two hires"_s, step }, { u"in March support tickets doubled"_s, 3 * step } },
            { u"alpha planning starts with the budget"_s, u"the vendor contract renews in March"_s,
                u"bravo marketing wants two hires"_s, u"support tickets doubled"_s } },
    };
    for (const Case &c : cases) {
        test::seam::setTranscript(*state, {});
        test::seam::setLastChunkText(*state, {});
        for (const Step &step : c.steps) {
            std::shared_ptr<TranscriptionService> engine;
            if (step.answer) {
                engine = std::make_shared<FixedEngine>(*step.answer);
            } else {
                auto failing = std::make_shared<FailingEngine>();
                failing->message = u"decoder failed"_s;
                engine = failing;
            }
            std::optional<QDateTime> capturedAt;
            if (step.capturedStep)
                capturedAt = start.addMSecs(*step.capturedStep * 4500);
            test::runAsync(
                state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(0, 6), TranscriptSource::system,
                    std::nullopt, engine, TranscriptionEngine::local, capturedAt, step.startSample, std::nullopt));
        }
        EXPECT_EQ(transcriptTexts().join(u" | ").toStdString(), c.lines.join(u" | ").toStdString()) << c.name;
    }
}

// A chunk cut in speech heard its last words worst: the next chunk, which holds that audio with
// speech on both sides, gives them, and the earlier line shown gives them way once the later
// line is in. By capture time alone the chunks are not known to share audio, and the line stays.
TEST_F(ChunkRoad, theEarlierLineGivesWayWhereTheNextChunkHeardItsCut)
{
    constexpr qint64 step = 72'000;
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QString cut = u"we agreed on the terms so please send it."_s;
    const QString heard = u"please send the signed contract to Maria by Friday"_s;
    for (const bool bySample : { true, false }) {
        SCOPED_TRACE(bySample ? "by sample" : "by capture time");
        test::seam::setTranscript(*state, {});
        test::seam::setLastChunkText(*state, {});
        for (int n = 0; n < 2; ++n)
            test::runAsync(
                state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(0, 6), TranscriptSource::system,
                    std::nullopt, std::make_shared<FixedEngine>(n == 0 ? cut : heard), TranscriptionEngine::local,
                    start.addMSecs(n * 4500), bySample ? std::optional(n * step) : std::nullopt, std::nullopt));
        const QStringList expected = bySample
            ? QStringList { u"we agreed on the terms so please send"_s, u"the signed contract to Maria by Friday"_s }
            : QStringList { cut, heard };
        EXPECT_EQ(transcriptTexts(), expected);
    }
}

TEST_F(ChunkRoad, aDriftedRussianLineIsReplacedByTheRecoveredText)
{
    auto engine = std::make_shared<DriftGuardedEngine>();
    // The polish queue rewrote the drifted line before its recovery came back.
    auto recovery = std::make_shared<CallbackEngine>(u"мы обсудили бюджет"_s);
    recovery->onCall = [&] {
        const QUuid id = state->recordingState().transcript.value().first().id();
        test::seam::setPolishedTranscript(*state, QHash<QUuid, QString> { { id, u"polished drift"_s } });
    };
    engine->recoveryEngine = recovery;
    test::runAsync(state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(0), TranscriptSource::system,
        std::nullopt, engine, TranscriptionEngine::local, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_TRUE(state->livePolish().polished().value().isEmpty());
    ASSERT_EQ(state->recordingState().transcript.value().size(), 1);
    const TranscriptEntry line = state->recordingState().transcript.value().first();
    EXPECT_EQ(line.text(), u"мы обсудили бюджет"_s);
    EXPECT_EQ(line.preRecoveryText(), u"мы the бюджет and it"_s);
    EXPECT_EQ(line.qualityMarker(), TranscriptQualityMarker::recoveredRussianLanguageDrift);
}

TEST_F(ChunkRoad, aRefusedDriftLineIsNeverRecovered)
{
    auto engine = std::make_shared<DriftGuardedEngine>();
    auto recovery = std::make_shared<CallbackEngine>(u"мы обсудили бюджет"_s);
    engine->recoveryEngine = recovery;
    for (int n = 0; n < 2; ++n) // the second is a duplicate of the first
        test::runAsync(
            state->chunkRoad().dispatchTranscription(TaskContext(), chunkWAV(n), TranscriptSource::system, std::nullopt,
                engine, TranscriptionEngine::local, QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt));
    EXPECT_EQ(recovery->calls, 1);
}

TEST_F(ChunkRoad, retainedAudioGrowsOnlyWhileTheCaptureGateIsOpen)
{
    const auto observe = state->retainedAudio().sampleObserver();
    const std::vector<qint16> block(1600, 7);
    state->recordingState().liveAudioCaptureGate->setAccepting(true);
    observe(block);
    state->recordingState().liveAudioCaptureGate->setAccepting(false);
    observe(block);
    EXPECT_EQ(state->retainedAudio().recorder()->sampleCount(), 1600);
}

} // namespace VELMORA_UNITY_ID
