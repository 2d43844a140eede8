/*
 * Follows an engine from model download and preparation through queued decodes to shutdown, and
 * checks the parsing of stream IDs and WAV data on the way. Most tests hold the scripted runtime
 * at a chosen point, start tasks, settle so that each reaches its waiting place, and then release
 * one step at a time. Prewarming first matters in the decode tests, because it leaves the decode
 * as the only thing that can be held. Cancelled or outdated chunks end with an empty string, while
 * calls after a shutdown throw CancellationError.
 */
#include "LocalWhisperEngineFixture.h"

#include "Config/LocalWhisperModel.h"
#include "Platform/ModelHubClient.h"
#include "support/LoopbackHttpServer.h"

#include <atomic>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray speech = makeWav(16000 * 2);

// Builds a WAV whose first chunk has its ID at byte 12, its size at 16 and its payload at 20; the
// tests below overwrite the size at 16. The RIFF size stays 0, so the parser has to do without it.
QByteArray wavWithChunks(const QList<std::pair<QByteArray, QByteArray>> &chunks)
{
    // The literal macro keeps the embedded zero bytes; a plain C string would end after "RIFF".
    QByteArray wav = QByteArrayLiteral("RIFF\0\0\0\0WAVE");
    for (const auto &[id, payload] : chunks) {
        wav += id;
        char size[4];
        qToLittleEndian(quint32(payload.size()), size);
        wav += QByteArray(size, 4) + payload;
        // RIFF chunks start at even offsets, so an odd payload gets a padding byte that its size
        // doesn't count.
        if (payload.size() % 2)
            wav += '\0';
    }
    return wav;
}

} // namespace

TEST(LocalWhisperStreamIDs, generationIsTheDecimalBeforeTheFirstColonAndTheRouteWhatFollows)
{
    struct Case
    {
        std::optional<QString> id;
        std::optional<int> generation;
        std::optional<QString> route;
    };
    // The two parts are read independently: a prefix that isn't a number gives no generation but
    // is still cut from the route. With nothing after the colon, as in "7:", the prefix serves as
    // the route too.
    const QList<Case> cases {
        { u"12:mic"_s, 12, u"mic"_s },
        { u"mic"_s, {}, u"mic"_s },
        { u""_s, {}, {} },
        { u":mic"_s, {}, u"mic"_s },
        { u"x:mic"_s, {}, u"mic"_s },
        { u"7:"_s, 7, u"7"_s },
        { u"7:system"_s, 7, u"system"_s },
        { std::nullopt, {}, {} },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocalWhisperTranscription::generation(c.id), c.generation)
            << c.id.value_or(u"(none)"_s).toStdString();
        EXPECT_EQ(LocalWhisperTranscription::route(c.id), c.route) << c.id.value_or(u"(none)"_s).toStdString();
    }
}

TEST(LocalWhisperSamples, walksRiffChunksToTheDataPayloadAndFallsBackToTheFixedHeader)
{
    // Without a RIFF signature the first 44 bytes are skipped as a fixed header. The samples are
    // little-endian: 00 80 is -32768, which gives -1.0, and ff 7f is 32767.
    QByteArray plain(44, '\0');
    plain += QByteArray::fromHex("0080ff7f");
    EXPECT_EQ(LocalWhisperTranscription::floatSamples(plain), (QList<float> { -1.0f, 32767.0f / 32768.0f }));

    // The 5-byte LIST chunk is followed by a padding byte. A walker that forgot it would look for
    // the next ID one byte early and miss the data chunk. The sample 00 40 is 16384, or 0.5.
    const QByteArray listed = wavWithChunks(
        { { "fmt ", QByteArray(16, '\1') }, { "LIST", QByteArray(5, 'x') }, { "data", QByteArray::fromHex("0040") } });
    EXPECT_EQ(LocalWhisperTranscription::floatSamples(listed), QList<float> { 0.5f });

    EXPECT_TRUE(LocalWhisperTranscription::floatSamples(QByteArray(44, '\0')).isEmpty());
    EXPECT_TRUE(LocalWhisperTranscription::floatSamples(QByteArray()).isEmpty());

    // A data chunk claiming more than the file holds is cut at the end; an odd last byte dropped.
    QByteArray truncated = wavWithChunks({ { "data", QByteArray::fromHex("0040") } });
    // In 32-bit arithmetic, offset 20 plus this size would wrap round to 4, so the end has to be
    // computed in a wider type or clamped first.
    qToLittleEndian(quint32(0xFFFFFFF0), truncated.data() + 16);
    truncated += '\x7f';
    EXPECT_EQ(LocalWhisperTranscription::floatSamples(truncated), QList<float> { 0.5f });

    // A chunk size that jumps past the end: no data chunk, so everything after 44 bytes.
    QByteArray oversized = wavWithChunks({ { "junk", QByteArray(32, '\0') } });
    qToLittleEndian(quint32(0xFFFFFFFF), oversized.data() + 16);
    // The file has 12 + 8 + 32 = 52 bytes, so 8 bytes remain after the fixed header and give 4
    // samples.
    EXPECT_EQ(LocalWhisperTranscription::floatSamples(oversized).size(), (oversized.size() - 44) / 2);
}

TEST_F(LocalWhisperEngineTest, chunksWaitingForTheSlotAreServedInArrivalOrderAndCancelledTogether)
{
    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    runtime->pipeline->holdDecodes = true;
    // Numbers the answers in the order the decodes are served, so each text shows which turn its
    // chunk got.
    int order = 0;
    runtime->pipeline->answer = [&order](const QList<float> &, const WhisperDecodingOptions &) {
        return QList<WhisperDecodingResult> { result(
            u"en"_s, { segment(u"chunk number %1 was heard clearly"_s.arg(++order)) }) };
    };
    auto first = startTranscribe(whisper, speech, u"1:mic"_s);
    // Lets the first chunk take the slot before the others are started; the arrival order would
    // otherwise not be certain.
    settle();
    auto second = startTranscribe(whisper, speech, u"1:system"_s);
    auto third = startTranscribe(whisper, speech, u"1:mic"_s);
    settle();
    // Only one decode is in the pipeline; the other two chunks wait inside the engine.
    ASSERT_EQ(runtime->pipeline->held.size(), 1u);
    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && runtime->pipeline->held.size() == 1; }));
    EXPECT_EQ(runAsync(first.value()), u"chunk number 1 was heard clearly"_s);
    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return second.isFinished(); }));
    EXPECT_EQ(runAsync(second.value()), u"chunk number 2 was heard clearly"_s);

    // The third decode runs; two more wait behind it and are let go by the cancellation.
    auto fourth = startTranscribe(whisper, speech, u"1:system"_s);
    auto fifth = startTranscribe(whisper, speech, u"1:mic"_s);
    settle();
    // The third chunk belongs to generation 1 as well, but it is already decoding: the
    // cancellation only reaches the waiting ones, and the third still delivers its text below.
    runAsync(whisper.cancelPendingTranscriptions(TaskContext(), 1));
    ASSERT_TRUE(waitUntil([&] { return fourth.isFinished() && fifth.isFinished(); }));
    EXPECT_EQ(runAsync(fourth.value()), QString());
    EXPECT_EQ(runAsync(fifth.value()), QString());
    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return third.isFinished(); }));
    EXPECT_EQ(runAsync(third.value()), u"chunk number 3 was heard clearly"_s);
    // The slot is free again.
    runtime->pipeline->holdDecodes = false;
    // Number 4 proves that the two cancelled chunks never reached the pipeline.
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"chunk number 4 was heard clearly"_s);
}

TEST_F(LocalWhisperEngineTest, aNewerGenerationReleasesOlderWaitersButKeepsThoseWithoutAStream)
{
    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    runtime->pipeline->holdDecodes = true;
    auto running = startTranscribe(whisper, speech, u"3:mic"_s);
    settle();
    auto olderWaiter = startTranscribe(whisper, speech, u"3:system"_s);
    auto streamless = startTranscribe(whisper, speech, std::nullopt);
    settle();
    auto newer = startTranscribe(whisper, speech, u"4:mic"_s);
    // The arrival of generation 4 alone frees the older waiter, while the running decode is still
    // held.
    ASSERT_TRUE(waitUntil([&] { return olderWaiter.isFinished(); }));
    EXPECT_EQ(runAsync(olderWaiter.value()), QString());
    // Without a stream ID there is no generation to compare, so this chunk can't become outdated
    // and keeps its place.
    EXPECT_FALSE(streamless.isFinished());

    runtime->pipeline->releaseOne(); // the generation-3 decode ends stale
    ASSERT_TRUE(waitUntil([&] { return running.isFinished(); }));
    // The decode ran to its end, but its generation was overtaken meanwhile, so the text is thrown
    // away.
    EXPECT_EQ(runAsync(running.value()), QString());
    // Holding ends before the release, so the streamless chunk gets through whether it is held
    // already or not, and the newer one after it isn't held.
    runtime->pipeline->holdDecodes = false;
    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return streamless.isFinished() && newer.isFinished(); }));
    EXPECT_EQ(runAsync(streamless.value()), u"we will ship on friday"_s);
    EXPECT_EQ(runAsync(newer.value()), u"we will ship on friday"_s);
}

TEST_F(LocalWhisperEngineTest, shutdownDuringADecodeDefersTheUnloadUntilTheDecodeEnds)
{
    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    runtime->pipeline->holdDecodes = true;
    auto running = startTranscribe(whisper, speech, u"1:mic"_s);
    settle();
    auto shutdown = async::spawn(TaskContext(), [&whisper](TaskContext c) { return whisper.shutdown(c); });
    // Lets the shutdown begin its timed wait before the clock is moved.
    settle();
    // The two steps bracket the time limit: after 1.9 seconds the shutdown still waits for the
    // decode, after 2.1 seconds it has given up waiting.
    timers.advance(std::chrono::milliseconds(1900));
    EXPECT_FALSE(shutdown.isFinished());
    timers.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return shutdown.isFinished(); }));
    // The shutdown has returned, but the model must stay loaded as long as a decode is using it;
    // the unload follows when that decode ends.
    EXPECT_EQ(runtime->pipeline->unloads, 0);

    runtime->pipeline->releaseOne();
    ASSERT_TRUE(waitUntil([&] { return running.isFinished() && runtime->pipeline->unloads == 1; }));
    EXPECT_EQ(runAsync(running.value()), QString());
    // A shutdown is final: the engine doesn't prepare itself again for later calls.
    EXPECT_THROW(runAsync(whisper.prewarm(TaskContext())), CancellationError);
    EXPECT_THROW(runAsync(whisper.transcribe(TaskContext(), speech, u"1:mic"_s)), CancellationError);
}

TEST_F(LocalWhisperEngineTest, shutdownOfAnIdleEngineUnloadsAtOnceAndASecondOnlyWaits)
{
    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    runAsync(whisper.shutdown(TaskContext()));
    EXPECT_EQ(runtime->pipeline->unloads, 1);
    runAsync(whisper.shutdown(TaskContext()));
    EXPECT_EQ(runtime->pipeline->unloads, 1);
    // With no decode to wait for, neither shutdown leaves a timer behind.
    EXPECT_EQ(timers.sleeperCount(), 0);
}

TEST_F(LocalWhisperEngineTest, concurrentCallersShareOnePreparationAndAPreparationEndingAfterShutdownIsDropped)
{
    Engine &whisper = engine();
    runtime->holdMakes = true;
    auto a = async::spawn(TaskContext(), [&whisper](TaskContext c) { return whisper.prewarm(c); });
    auto b = async::spawn(TaskContext(), [&whisper](TaskContext c) { return whisper.prewarm(c); });
    settle();
    // Two callers, but one held make: the second has joined the preparation already under way.
    ASSERT_EQ(runtime->heldMakes.size(), 1u);
    runtime->heldMakes.front().resume();
    runtime->heldMakes.pop_front();
    ASSERT_TRUE(waitUntil([&] { return a.isFinished() && b.isFinished(); }));
    EXPECT_NO_THROW(runAsync(a.value()));
    EXPECT_NO_THROW(runAsync(b.value()));
    EXPECT_EQ(runtime->configurations.size(), 1);

    // holdMakes is still on, so this engine's preparation stops at the same point.
    Engine &other = engine();
    auto preparing = async::spawn(TaskContext(), [&other](TaskContext c) { return other.prewarm(c); });
    settle();
    ASSERT_EQ(runtime->heldMakes.size(), 1u);
    auto shutdown = async::spawn(TaskContext(), [&other](TaskContext c) { return other.shutdown(c); });
    settle();
    // The runtime ignores the cancellation and finishes: the instance is unloaded, not installed.
    CheckedContinuation<void> make = runtime->heldMakes.front();
    runtime->heldMakes.pop_front();
    make.resume();
    ASSERT_TRUE(waitUntil([&] { return preparing.isFinished() && shutdown.isFinished(); }));
    EXPECT_THROW(runAsync(preparing.value()), CancellationError);
    // The first engine hasn't been shut down, so an unload counted here comes from the second
    // one's instance.
    EXPECT_GE(runtime->pipeline->unloads, 1);
}

TEST_F(LocalWhisperEngineTest, glossaryPromptIsTheSpacedTermListWithoutSpecialTokensAndNeverForLargeModels)
{
    // The glossary given in the options takes precedence over the stored setting.
    defaults.setString(u"transcription.glossary"_s, u"ignored"_s);
    Engine &small = engine({ .model = u"small"_s, .glossary = u"Kestrom, <|special|>"_s });
    transcribe(small, speech, u"1:mic"_s);
    ASSERT_EQ(runtime->pipeline->calls.size(), 1);
    // The leading space is part of the encoded text. The special marker goes into the tokenizer
    // unchanged and is filtered out of the resulting tokens instead.
    EXPECT_EQ(runtime->pipeline->words.encoded.constLast(), u" Kestrom, <|special|>"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().promptTokens, (QList<int> { 10 }));

    Engine &large = engine({ .model = u"large-v3-v20240930"_s, .glossary = u"Kestrom"_s });
    transcribe(large, speech, u"1:mic"_s);
    EXPECT_FALSE(runtime->pipeline->calls.constLast().promptTokens.has_value());

    // Only separators means no terms, and then no prompt is passed at all rather than an empty
    // one.
    Engine &none = engine({ .model = u"small"_s, .glossary = u" , ;"_s });
    transcribe(none, speech, u"1:mic"_s);
    EXPECT_FALSE(runtime->pipeline->calls.constLast().promptTokens.has_value());
}

TEST_F(LocalWhisperEngineTest, aCoreMLFailureAtPrewarmRetriesOnceOnCpuAndGpuAndRemembersIt)
{
    // One queued failure: the first make fails and the second succeeds.
    runtime->makeFailures.push_back(coreMLFailure());
    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    ASSERT_EQ(runtime->configurations.size(), 2);
    EXPECT_FALSE(runtime->configurations[0].computeOptions.has_value());
    // Default compute options are still a set value, unlike the absent options of the first
    // attempt, and that difference is what marks compatibility mode.
    EXPECT_EQ(runtime->configurations[1].computeOptions, WhisperComputeOptions {});
    // The choice is stored in the settings, which the fixture's engines share, so it outlives this
    // engine.
    EXPECT_EQ(defaults.boolean(u"transcription.localCompatibilityMode"_s), true);

    // The next engine starts in compatibility mode; a second failure is inferenceUnavailable.
    runtime->makeFailures = { coreMLFailure(), coreMLFailure() };
    Engine &later = engine();
    EXPECT_THROW(runAsync(later.prewarm(TaskContext())), LocalWhisperTranscriptionError);
    EXPECT_TRUE(runtime->configurations[2].computeOptions.has_value());

    // Other failures pass unchanged, with no retry.
    runtime->makeFailures = { std::make_exception_ptr(Error(u"disk full"_s)) };
    const int before = int(runtime->configurations.size());
    EXPECT_THROW(runAsync(engine().prewarm(TaskContext())), Error);
    EXPECT_EQ(runtime->configurations.size(), before + 1);
}

TEST_F(LocalWhisperEngineTest, aMissingModelIsDownloadedAndVerifiedWithProgressOnTheMonitor)
{
    LoopbackHttpServer hub;
    const QByteArray body(300000, 'w');
    WhisperModelManifest manifest;
    manifest.repository = u"scripted/whisper"_s;
    manifest.revision = u"0123456789abcdef0123456789abcdef01234567"_s;
    manifest.folder = u"openai_whisper-small"_s;
    manifest.files = { { u"weights/model.bin"_s, body.size(),
        QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() } };
    runtime->manifest = manifest;
    // The request path is made of repository, revision and file path. The manifest's folder isn't
    // part of it and only appears in the local model folder checked below.
    const QByteArray path = "/scripted/whisper/resolve/" + manifest.revision.toLatin1() + "/weights/model.bin";
    // The body arrives in two parts, so progress can be reported between start and end: 100000 of
    // 300000 bytes, then the rest after a pause.
    hub.on("GET", path, Response(200).body(body.left(100000)).part(std::chrono::milliseconds(30), body.mid(100000)));
    QNetworkAccessManager network;
    ModelHubClient client(network, hub.url().adjusted(QUrl::StripTrailingSlash));
    QList<std::optional<double>> seen;
    QObject::connect(
        &monitor, &LocalModelDownloadMonitor::fractionChanged, &monitor, [&] { seen.append(monitor.fraction()); });
    // The captures live in the lambda object and not in the coroutine's frame, so
    // runtime->download must not be replaced while a download is running.
    runtime->download = [&client, manifest](TaskContext context, QString, QString root,
                            WhisperRuntime::ProgressHandler progress) -> QCoro::Task<void> {
        co_await ModelFileInstaller::install(context, client, manifest, root, progress);
    };

    Engine &whisper = engine();
    runAsync(whisper.prewarm(TaskContext()));
    // Delivers the monitor's posted changes before the list is read.
    settle();
    EXPECT_EQ(runtime->downloads, 1);
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), 0.0);
    // The fraction starts at 0, ends at 1 and is then cleared, so the last entry is empty and the
    // one before it is 1.
    EXPECT_EQ(seen.constLast(), std::nullopt);
    EXPECT_EQ(seen[seen.size() - 2], 1.0);
    EXPECT_FALSE(monitor.startedAt().has_value());
    EXPECT_TRUE(LocalWhisperModel::isDownloaded(u"small"_s, *runtime, home.home() + u"/Documents"_s));
    EXPECT_EQ(runtime->configurations.constLast().modelFolder,
        home.home() + u"/Documents/huggingface/models/scripted/whisper/openai_whisper-small"_s);

    // Installed: the next engine loads without downloading.
    runAsync(engine().prewarm(TaskContext()));
    EXPECT_EQ(runtime->downloads, 1);
}

TEST_F(LocalWhisperEngineTest, aFailedDownloadResetsTheMonitorAndFailsThePreparation)
{
    runtime->download
        = [](TaskContext, QString, QString, WhisperRuntime::ProgressHandler progress) -> QCoro::Task<void> {
        // Gives the monitor a fraction first, so that there is something to reset when the
        // download fails.
        progress(0.4);
        throw ModelInstallError(u"The model file model.bin doesn't match its checksum."_s);
        // Never reached, but its keyword makes the lambda a coroutine. Without it the exception
        // would leave the call itself instead of being delivered to whoever awaits the task.
        co_return;
    };
    Engine &whisper = engine();
    EXPECT_THROW(runAsync(whisper.prewarm(TaskContext())), ModelInstallError);
    settle();
    EXPECT_FALSE(monitor.fraction().has_value());
    EXPECT_FALSE(monitor.startedAt().has_value());
    // The failure ends the preparation before the runtime is asked to make a pipeline.
    EXPECT_TRUE(runtime->configurations.isEmpty());
}

TEST(LocalWhisperOwnExecutor, callsFromTheMainThreadRunOnTheEnginesOwnThreadAndComeBack)
{
    TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    LocalModelDownloadMonitor monitor;
    auto runtime = std::make_shared<ScriptedRuntime>();
    LocalWhisperTranscription::Options options;
    options.model = u"small"_s;
    options.language = u"en"_s;
    // No executor is set here, unlike in the fixture, so the engine runs on a thread of its own.
    // Clock and sleeper are left at their defaults as well.
    LocalWhisperTranscription::Environment environment;
    environment.downloadMonitor = &monitor;
    environment.thermalStateProvider = [] { return ThermalState::nominal; };
    environment.documentsDirectory = [&home]() -> std::optional<QString> { return home.home(); };
    auto engine = std::make_unique<LocalWhisperTranscription>(runtime, defaults, options, environment);
    // Atomic because the answer writes it on the engine's thread and the test reads it on the main
    // thread.
    std::atomic<bool> decodedElsewhere = false;
    runtime->pipeline->answer = [&decodedElsewhere](const QList<float> &, const WhisperDecodingOptions &) {
        decodedElsewhere = !mainExecutor().isCurrent();
        return QList<WhisperDecodingResult> { result(u"en"_s, { segment(u"from the engine thread"_s) }) };
    };
    runAsync(engine->prewarm(TaskContext()));
    EXPECT_EQ(runAsync(engine->transcribe(TaskContext(), makeWav(16000), u"1:mic"_s)), u"from the engine thread"_s);
    EXPECT_TRUE(mainExecutor().isCurrent());
    EXPECT_TRUE(decodedElsewhere);
    runAsync(engine->shutdown(TaskContext()));
    EXPECT_EQ(runtime->pipeline->unloads, 1);
    // The engine goes first and the posted work is drained afterwards, while the runtime, settings
    // and monitor it was given still exist.
    engine.reset();
    async::drainPostedWork();
}

} // namespace VELMORA_UNITY_ID
