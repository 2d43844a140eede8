/*
 * Plays known speech into a sink of the sound server and records it back from the sink's monitor
 * source, so that the captured samples can be compared with the phrase. Blocks go from the
 * capture's handler into an AudioChunkBuffer, whose sample observer collects 16 kHz PCM and whose
 * chunk handler, where one is set, logs the finished chunks. The default source is shared state of
 * the server, so each test sets the one it needs before it starts a capture.
 */
#include "Audio/MicrophoneCapture.h"
#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioRoute.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Platform/Async/Clock.h"
#include "Platform/Audio/AudioBuffer.h"
#include "PulseTestSupport.h"
#include "support/SpeechFixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

namespace {

const QString kPhrase = QStringLiteral("Let's review the roadmap and agree on the owners for each milestone today.");

// Keeps each finished chunk with its timing. The handler holds a pointer to the log, so the log
// has to outlive the chunker it is given to; the mutex covers chunks that arrive while a test
// reads.
struct ChunkLog
{
    std::mutex mutex;
    std::vector<std::pair<std::vector<qint16>, AudioChunkBuffer::ChunkTiming>> chunks;
    AudioChunkBuffer::ChunkHandler handler()
    {
        return [this](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
            std::lock_guard lock(mutex);
            // The PCM follows the 44-byte header at 2 bytes a sample, so a 6 s chunk of 192044
            // bytes holds 96000 samples.
            const auto *pcm = reinterpret_cast<const qint16 *>(wav.constData() + 44);
            chunks.emplace_back(std::vector<qint16>(pcm, pcm + (wav.size() - 44) / 2), timing);
        };
    }
};

// Writes the phrase to a file for playing, whose path goes out through `path`, and returns the
// same audio as 16-bit samples to compare with.
std::vector<qint16> referenceSpeech(QString *path)
{
    *path = SpeechFixture::make(kPhrase, { 16000, 1, QStringLiteral("en-us"), 160, 0.3 });
    return toInt16(SpeechFixture::readWav(*path).samples);
}

bool setDefaultSource(const QString &source)
{
    return pulseTool(QStringLiteral("pactl"), { QStringLiteral("set-default-source"), source });
}

} // namespace

TEST(MicrophoneCapture, capturesSpeechFromTheDefaultSourceIntoTimedOverlappingChunks)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    ASSERT_TRUE(setDefaultSource(kMicSink + QStringLiteral(".monitor")));
    QString path;
    const auto reference = referenceSpeech(&path);
    ASSERT_FALSE(reference.empty());

    // The log, the chunker and the collectors are declared before the capture, so they are
    // destroyed after it and its handler does not outlive what it refers to.
    ChunkLog log;
    // Chunks of 6 s with 1.5 s of overlap start 4.5 s apart, so cuts fall at 6, 10.5 and 15 s of
    // audio.
    AudioChunkBuffer chunker(6.0, QStringLiteral("mic"), 1.5, 0, {}, log.handler());
    AudioTrackDiagnostics diagnostics(0.015f);
    CapturedSamples all;
    chunker.addSampleObserver([&](std::span<const qint16> samples) { all.add(samples); });
    std::atomic<int> blocks { 0 };
    AudioFormat seen;
    MicrophoneCapture capture;
    // The format is stored from the first block alone and read after the stop.
    runAsync(capture.start(TaskContext(), false, [&](const AudioBuffer &buffer) {
        if (blocks++ == 0)
            seen = buffer.format;
        diagnostics.record(buffer);
        chunker.append(buffer);
    }));
    EXPECT_FALSE(capture.voiceProcessingActive()) << "a monitor source never gets voice processing";
    EXPECT_EQ(capture.deviceName(), kMicSink + QStringLiteral(".monitor"));

    ASSERT_TRUE(playInto(kMicSink, path));
    // Enough trailing silence for the third cut (at 15 s of audio).
    ASSERT_TRUE(waitUntil([&]() { return all.size() >= 16000 * 16; }, std::chrono::seconds(30)));
    // Stopping comes first, so that no block is appended behind the flush.
    capture.stop();
    chunker.flush();

    EXPECT_EQ(seen.sampleType, AudioFormat::SampleType::float32);
    EXPECT_GT(seen.sampleRate, 0);
    const auto captured = all.copy();
    // Setting the variable writes both signals as headerless 16-bit PCM, to listen to when the
    // correlation fails.
    if (qEnvironmentVariableIsSet("VELMORA_DUMP")) {
        QFile dump(QStringLiteral("/tmp/captured.raw"));
        dump.open(QIODevice::WriteOnly);
        dump.write(reinterpret_cast<const char *>(captured.data()), qint64(captured.size() * 2));
        QFile ref(QStringLiteral("/tmp/reference.raw"));
        ref.open(QIODevice::WriteOnly);
        ref.write(reinterpret_cast<const char *>(reference.data()), qint64(reference.size() * 2));
    }
    // Recording starts before playback, so the phrase sits at an unknown offset and cannot be
    // compared index by index.
    EXPECT_GT(bestWaveformCorrelation(captured, reference), 0.9) << "the captured audio is the phrase played";

    // The chunker calls the log's handler under its own lock: its statistics are read first.
    const auto stats = chunker.statistics();
    std::lock_guard lock(log.mutex);
    ASSERT_GE(log.chunks.size(), 1u);
    // Each of the three cuts counts either as emitted or as gated, and gated ones do not reach the
    // log.
    EXPECT_GE(stats.chunksEmitted + stats.chunksGated, 3);
    EXPECT_GE(stats.chunksGated, 1) << "the silent stretch after the phrase";
    for (size_t i = 0; i < log.chunks.size(); ++i) {
        const auto &[samples, timing] = log.chunks[i];
        ASSERT_TRUE(timing.startSample);
        // 4.5 s × 16000 = 72000 samples.
        EXPECT_EQ(*timing.startSample % 72000, 0) << "chunks start 4.5 s apart";
        // A gated chunk leaves a gap in the log, so the overlap is checked only where two entries
        // are direct neighbours in the stream.
        if (i + 1 < log.chunks.size() && *log.chunks[i + 1].second.startSample == *timing.startSample + 72000) {
            const auto &next = log.chunks[i + 1].first;
            // Samples 72000 to 95999 of a chunk are its last 1.5 s and must equal the first 24000
            // of the next.
            EXPECT_TRUE(std::equal(samples.begin() + 72000, samples.end(), next.begin())) << "1.5 s overlap";
        }
        // The chunk's audio is where the stream index says it is.
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), captured.begin() + *timing.startSample));
    }
    const auto snapshot = diagnostics.snapshot();
    EXPECT_GT(snapshot.maxRMS, 0.1);
    EXPECT_FALSE(snapshot.voicedAt.isEmpty());
    EXPECT_GT(snapshot.nonSilentSampleCount, 0);
}

// A consumer that stalls for 2.5 s while the user speaks (a slow conversion, a busy machine) loses
// none of the speech: the rest of the call is not heard early by what was dropped.
TEST(MicrophoneCapture, aStalledConsumerLosesNoneOfTheSpeech)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    ASSERT_TRUE(setDefaultSource(kMicSink + QStringLiteral(".monitor")));
    QString path;
    const auto reference = referenceSpeech(&path);
    ASSERT_FALSE(reference.empty());

    // Without a chunk handler the chunker serves here to turn the device's format into the 16 kHz
    // samples the observer sees.
    AudioChunkBuffer chunker(6.0, QStringLiteral("mic"), 1.5, 0, {}, {});
    CapturedSamples all;
    chunker.addSampleObserver([&](std::span<const qint16> samples) { all.add(samples); });
    // The largest value means that no stall is planned. The handler puts it back when it stalls,
    // so it stalls once and the test can tell afterwards that it did.
    std::atomic<size_t> stallAt { std::numeric_limits<size_t>::max() };
    MicrophoneCapture capture;
    runAsync(capture.start(TaskContext(), false, [&](const AudioBuffer &buffer) {
        chunker.append(buffer);
        if (all.size() >= stallAt.load()) {
            stallAt = std::numeric_limits<size_t>::max();
            // Sleeping inside the handler holds up the delivery of later blocks, as a slow
            // consumer would.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
    }));
    // Half a second of audio shows that the stream runs before the stall is set relative to its
    // position.
    ASSERT_TRUE(waitUntil([&]() { return all.size() >= 8000; }, std::chrono::seconds(10)));
    // A second into the phrase.
    stallAt = all.size() + 16000;
    ASSERT_TRUE(playInto(kMicSink, path));
    const size_t afterPhrase = all.size();
    ASSERT_TRUE(waitUntil([&]() { return all.size() >= afterPhrase + 16000; }, std::chrono::seconds(30)));
    capture.stop();

    EXPECT_EQ(stallAt.load(), std::numeric_limits<size_t>::max()) << "the consumer never stalled";
    // A dropped stretch would shift the rest of the speech against the reference and lower the
    // correlation.
    EXPECT_GT(bestWaveformCorrelation(all.copy(), reference), 0.9) << "the captured audio is the phrase played";
}

TEST(MicrophoneCapture, aBurstOfRouteChangesLeadsToOneCheckAQuarterSecondAfterTheLast)
{
    VELMORA_REQUIRE_PULSE(connection);
    ASSERT_TRUE(setDefaultSource(kMicSink + QStringLiteral(".monitor")));
    // The debounce waits on this clock, so it ends only when the test advances the time.
    ManualClock clock;
    MicrophoneCapture capture(&clock);
    runAsync(capture.start(TaskContext(), false, [](const AudioBuffer &) {}));
    // Let the server's own change events of the stream starting arrive first.
    waitUntil([]() { return false; }, std::chrono::milliseconds(300));
    async::drainPostedWork();
    // Checks are compared with this count, so that any made while the stream started do not
    // matter.
    const int before = capture.restartChecks();
    // The changes come at 0, 100 and 200 ms and the loop ends at 300 ms. Each one restarts the
    // wait: otherwise the first would lead to a check at 250 ms. The last runs out at 450 ms,
    // between the two steps below, which reach 440 and 460 ms.
    for (int i = 0; i < 3; ++i) {
        capture.scheduleRestartAfterConfigChange();
        async::drainPostedWork(); // the debounce task starts from the event loop
        clock.advance(std::chrono::milliseconds(100));
    }
    // The last change came 100 ms ago: 240 ms after it, still nothing; 260 ms after, one check.
    clock.advance(std::chrono::milliseconds(140));
    async::drainPostedWork();
    EXPECT_EQ(capture.restartChecks(), before);
    // One sleeper is left, so the waits of the earlier changes were ended and not just ignored.
    EXPECT_EQ(clock.sleeperCount(), 1);
    clock.advance(std::chrono::milliseconds(20));
    async::drainPostedWork();
    EXPECT_EQ(capture.restartChecks(), before + 1);
    EXPECT_EQ(capture.restartCount(), 0) << "the engine still records from the default source";

    capture.stop();
    capture.scheduleRestartAfterConfigChange();
    async::drainPostedWork();
    // A full second is well past the quarter-second wait, so a check that was still scheduled
    // would show.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(capture.restartChecks(), before + 1) << "nothing after stop";
}

TEST(MicrophoneCapture, followsTheDefaultSourceToAnotherDevice)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    ASSERT_TRUE(setDefaultSource(kMicSink + QStringLiteral(".monitor")));
    QString path;
    const auto reference = referenceSpeech(&path);

    CapturedSamples all;
    AudioChunkBuffer chunker(6.0, QStringLiteral("mic"), 1.5, 0, {}, {});
    chunker.addSampleObserver([&](std::span<const qint16> samples) { all.add(samples); });
    MicrophoneCapture capture;
    runAsync(capture.start(TaskContext(), false, [&](const AudioBuffer &buffer) { chunker.append(buffer); }));

    ASSERT_TRUE(setDefaultSource(kMic2Sink + QStringLiteral(".monitor")));
    // The server moves the stream, or the capture restarts on the new default 0.25 s later.
    ASSERT_TRUE(waitUntil(
        [&]() { return capture.deviceName() == kMic2Sink + QStringLiteral(".monitor"); }, std::chrono::seconds(10)));
    // Audio up to here came from before the phrase was played on the second device, so the
    // comparison at the end starts at this mark.
    const size_t before = all.size();
    ASSERT_TRUE(playInto(kMic2Sink, path));
    ASSERT_TRUE(waitUntil([&]() { return all.size() >= before + 16000 * 5; }, std::chrono::seconds(20)));
    EXPECT_TRUE(capture.isEngineRunning());
    capture.stop();
    const auto captured = all.copy();
    EXPECT_GT(bestWaveformCorrelation(std::span(captured).subspan(before), reference), 0.9);
    // Puts the default source back for the tests that follow.
    EXPECT_TRUE(setDefaultSource(kMicSink + QStringLiteral(".monitor")));
}

TEST(MicrophoneCapture, runsVoiceProcessingOnAMicrophoneThatCanHearTheSpeakers)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    QString path;
    const auto reference = referenceSpeech(&path);
    // A pipe source is a real source (not a monitor): the route makes voice processing worthwhile.
    const QString fifo = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/velmora-mic.fifo");
    QProcess load;
    load.start(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), QStringLiteral("source_name=pipe_mic"),
            QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=16000"),
            QStringLiteral("channels=1") });
    ASSERT_TRUE(load.waitForFinished(10000));
    // pactl prints the index of the loaded module, which is needed to unload it; no output means
    // that loading failed.
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(setDefaultSource(QStringLiteral("pipe_mic")));
    // The connection learns of the new default some time after pactl returns, and the route check
    // needs it to be known.
    ASSERT_TRUE(waitUntil([&]() { return connection->state().defaultSourceName == QStringLiteral("pipe_mic"); }));
    EXPECT_TRUE(AudioRoute::voiceProcessingWorthwhile());

    CapturedSamples all;
    AudioChunkBuffer chunker(6.0, QStringLiteral("mic"), 1.5, 0, {}, {});
    chunker.addSampleObserver([&](std::span<const qint16> samples) { all.add(samples); });
    AudioFormat seen;
    MicrophoneCapture capture;
    runAsync(capture.start(TaskContext(), true, [&](const AudioBuffer &buffer) {
        seen = buffer.format;
        chunker.append(buffer);
    }));
    EXPECT_TRUE(capture.voiceProcessingActive());
    EXPECT_EQ(capture.deviceName(), QStringLiteral("pipe_mic"));

    // The pipe source passes on whatever it is fed at once: feed the phrase, with silence around
    // it, at the pace a microphone would.
    std::vector<qint16> feed(16000, 0);
    feed.insert(feed.end(), reference.begin(), reference.end());
    feed.insert(feed.end(), 32000, 0);
    // The trailing silence only pushes the phrase through voice processing: the writer stops
    // feeding it once the phrase has arrived.
    std::atomic<bool> heard { false };
    std::thread writer([&]() {
        // Opening a pipe for writing can block until a reader is there, so it is done on the
        // writer thread. Unbuffered writes send each piece on at once.
        QFile pipe(fifo);
        if (!pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        // 320 samples are 20 ms at 16 kHz, which matches the sleep after each write.
        for (size_t at = 0; at < feed.size() && !heard; at += 320) {
            const size_t count = std::min<size_t>(320, feed.size() - at);
            pipe.write(reinterpret_cast<const char *>(feed.data() + at), qint64(count * 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool arrived = waitUntil([&]() { return all.size() >= reference.size() + 16000; }, std::chrono::seconds(20));
    // The flag is set before the join, which would otherwise wait for the rest of the silence. The
    // join has to come before any assertion that leaves the test, because destroying a joinable
    // std::thread ends the program.
    heard = true;
    writer.join();
    // A failure is only noted here, so that the module is unloaded and the default source restored
    // before the test gives up.
    if (!arrived)
        ADD_FAILURE() << "captured " << all.size() << " samples";
    capture.stop();
    pulseTool(QStringLiteral("pactl"), { QStringLiteral("unload-module"), module });
    setDefaultSource(kMicSink + QStringLiteral(".monitor"));
    ASSERT_TRUE(arrived);

    EXPECT_EQ(seen.sampleRate, 48000);
    EXPECT_EQ(seen.channels, 1);
    const auto captured = all.copy();
    // Voice processing changes the waveform itself, so the loudness over time is compared, with a
    // lower bar than for an untouched recording.
    EXPECT_GT(bestEnvelopeCorrelation(captured, reference), 0.7) << "speech survives voice processing";
}

} // namespace VELMORA_UNITY_ID
