/*
 * Runs the system capture against the test sound server in two ways: with sound playing, and with
 * silence. The first test plays a tone from this process, checks that none of it arrives, then has
 * paplay speak a phrase over the tone and looks for that phrase in the chunker's 16-bit samples.
 * The second lets the capture run with nothing playing. Both start from in-memory defaults, so
 * whether the capture was marked as proven depends on that run alone.
 */
#include "Audio/SystemAudioCapture.h"
#include "Audio/AudioChunkBuffer.h"
#include "Audio/SystemAudioTapCapture.h"
#include "Audio/VoiceActivity.h"
#include "Platform/Audio/AudioBuffer.h"
#include "PulseTestSupport.h"
#include "support/SpeechFixture.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

namespace {

// A loud tone played by this process itself: the system capture must leave it out.
class OwnTone final
{
public:
    OwnTone(std::shared_ptr<PulseConnection> connection, const QString &sink)
        : m_connection(std::move(connection))
    {
        // The stream's callbacks run on the connection's own thread, so the stream is set up under
        // its lock. Connecting only begins here; the server lists the stream some time later.
        PulseConnection::Locker locker(*m_connection);
        const pa_sample_spec sampleFormat { PA_SAMPLE_FLOAT32LE, 48000, 1 };
        m_stream = pa_stream_new(m_connection->context(), "own tone", &sampleFormat, nullptr);
        pa_stream_set_write_callback(m_stream, &OwnTone::onWrite, this);
        pa_stream_connect_playback(
            m_stream, sink.toUtf8().constData(), nullptr, pa_stream_flags_t(0), nullptr, nullptr);
    }
    ~OwnTone()
    {
        // The callback holds a bare pointer to this object, so it is cleared under the lock before
        // the stream goes; a later write request would otherwise reach a destroyed tone.
        PulseConnection::Locker locker(*m_connection);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    Q_DISABLE_COPY_MOVE(OwnTone)

private:
    static void onWrite(pa_stream *stream, size_t bytes, void *self)
    {
        auto *tone = static_cast<OwnTone *>(self);
        // One mono float sample is 4 bytes: a request for 9600 bytes becomes 2400 samples, or 50
        // ms. With no free callback given, pa_stream_write copies the data, so the vector can be
        // reused for the next request.
        tone->m_samples.resize(bytes / sizeof(float));
        for (auto &sample : tone->m_samples)
            sample = 0.5f * float(std::sin(2 * M_PI * 440 * double(tone->m_phase++) / 48000));
        pa_stream_write(
            stream, tone->m_samples.data(), tone->m_samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::shared_ptr<PulseConnection> m_connection;
    pa_stream *m_stream = nullptr;
    std::vector<float> m_samples;
    // Counts samples across requests, so the sine continues without a jump where two blocks meet.
    qint64 m_phase = 0;
};

bool hasOwnSinkInput(const PulseConnection &connection)
{
    for (const auto &input : connection.state().sinkInputs)
        if (input.processID == QCoreApplication::applicationPid())
            return true;
    return false;
}

} // namespace

TEST(SystemAudioCapture, recordsOtherApplicationsButLeavesThisAppsOwnSoundOut)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    // The same speech twice: 44.1 kHz stereo to play, 16 kHz mono to compare with what the chunker
    // hands out.
    const QString path = SpeechFixture::make(
        QStringLiteral("Could you share the budget figures before Friday, so finance can sign off?"),
        { 44100, 2, QStringLiteral("en-us"), 160, 0.3 });
    const auto reference16k = toInt16(SpeechFixture::readWav(
        SpeechFixture::make(
            QStringLiteral("Could you share the budget figures before Friday, so finance can sign off?"),
            { 16000, 1, QStringLiteral("en-us"), 160, 0.3 }))
                                          .samples);
    ASSERT_FALSE(path.isEmpty());

    CapturedSamples all;
    AudioChunkBuffer chunker(6.0, QStringLiteral("system"), 1.5, 0, {}, {});
    chunker.setVadThreshold(0.0025f);
    chunker.addSampleObserver([&](std::span<const qint16> samples) { all.add(samples); });
    UserDefaults defaults = UserDefaults::inMemory();
    SystemAudioCapture capture(defaults);
    runAsync(capture.start(TaskContext(), [&](const AudioBuffer &buffer) { chunker.append(buffer); }));

    auto tone = std::make_unique<OwnTone>(connection, kOutputSink);
    // Without this wait the quiet stretch measured below could precede the tone and prove nothing.
    ASSERT_TRUE(waitUntil([&]() { return hasOwnSinkInput(*connection); }));
    const size_t toneStart = all.size();
    ASSERT_TRUE(waitUntil([&]() { return all.size() >= toneStart + 24000; }, std::chrono::seconds(10)));
    const auto whileOnlyOwnSound = all.copy();
    // The tone's RMS is 0.5 / √2, about 0.35, so even a faint leak exceeds this limit.
    EXPECT_LT(VoiceActivity::windowRMS(std::span(whileOnlyOwnSound).subspan(toneStart)), 0.0005f)
        << "this app's own tone was captured";
    EXPECT_TRUE(capture.tapEngine()->capturedStreams().isEmpty());

    ASSERT_TRUE(playInto(kOutputSink, path));
    // paplay has exited by now; another 8000 samples, half a second at 16 kHz, let the phrase's
    // end arrive.
    const size_t afterPhrase = all.size();
    ASSERT_TRUE(waitUntil([&]() { return all.size() >= afterPhrase + 8000; }, std::chrono::seconds(10)));
    tone.reset();
    runAsync(capture.stop(TaskContext()));

    const auto captured = all.copy();
    EXPECT_GT(bestWaveformCorrelation(captured, reference16k), 0.9) << "the other application's speech";
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("audio.tapCaptureProven")));
}

TEST(SystemAudioCapture, aSilentRunDoesNotProveTheCapture)
{
    VELMORA_REQUIRE_PULSE(connection);
    UserDefaults defaults = UserDefaults::inMemory();
    SystemAudioCapture capture(defaults);
    std::atomic<qint64> frames { 0 };
    runAsync(capture.start(TaskContext(), [&](const AudioBuffer &buffer) { frames += buffer.frames; }));
    // The track runs even while nothing plays, as a device tap does.
    ASSERT_TRUE(waitUntil([&]() { return frames.load() >= 48000 / 2; }, std::chrono::seconds(10)));
    const double peak = capture.tapEngine()->sessionPeakRMS();
    runAsync(capture.stop(TaskContext()));
    EXPECT_EQ(peak, 0.0);
    // Checks that the key is absent, so a stored false would fail too.
    EXPECT_FALSE(defaults.contains(QStringLiteral("audio.tapCaptureProven")));
    EXPECT_FALSE(capture.isRunning());
}

} // namespace VELMORA_UNITY_ID
