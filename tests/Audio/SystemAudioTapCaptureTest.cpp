#include "Audio/SystemAudioTapCapture.h"
#include "Platform/Audio/AudioBuffer.h"
#include "PulseTestSupport.h"
#include "support/SpeechFixture.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// The left channel of everything the tap delivered, at its own 48 kHz.
struct TapRecording
{
    mutable std::mutex mutex;
    std::vector<float> left;
    void add(const AudioBuffer &buffer)
    {
        std::lock_guard lock(mutex);
        for (qsizetype frame = 0; frame < buffer.frames; ++frame)
            left.push_back(buffer.sampleAt(0, frame));
    }
    std::vector<float> copy() const
    {
        std::lock_guard lock(mutex);
        return left;
    }
    size_t size() const
    {
        std::lock_guard lock(mutex);
        return left.size();
    }
};

// Normalised correlation of two equally long series, their means removed.
double correlation(std::span<const float> a, std::span<const float> b)
{
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// RMS of every 10 ms.
std::vector<float> envelope(std::span<const float> samples, int sampleRate)
{
    const size_t frame = size_t(sampleRate / 100);
    std::vector<float> result;
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        double sum = 0;
        for (size_t i = at; i < at + frame; ++i)
            sum += double(samples[i]) * samples[i];
        result.push_back(float(std::sqrt(sum / double(frame))));
    }
    return result;
}

// Where `part` lies in `captured` (both envelopes), to the 10 ms frame.
std::pair<size_t, double> bestLag(std::span<const float> captured, std::span<const float> part)
{
    size_t best = 0;
    double score = 0;
    for (size_t lag = 0; lag + part.size() <= captured.size(); ++lag) {
        const double value = correlation(captured.subspan(lag, part.size()), part);
        if (value > score) {
            score = value;
            best = lag;
        }
    }
    return { best, score };
}

} // namespace

// A playback stream that starts during the call is heard from its first sample, whether it starts
// as the capture does or later, and where the clock puts it: a stream's capture that started only
// once its stream had played a while lost the first two seconds of it.
TEST(SystemAudioTapCapture, hearsANewStreamFromItsFirstSample)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    // Spoken from the file's first sample, at the sink's own rate.
    const QString path = SpeechFixture::make(QStringLiteral("Good morning everyone. The quarterly numbers are in."),
        { 44100, 2, QStringLiteral("en-us"), 160, 0.0 });
    ASSERT_FALSE(path.isEmpty());
    const PcmAudio played = SpeechFixture::readWav(path);
    std::vector<float> left;
    for (size_t i = 0; i < played.samples.size(); i += 2)
        left.push_back(played.samples[i]);
    const auto reference = envelope(left, played.sampleRate);
    size_t firstSound = 0;
    while (firstSound < reference.size() && reference[firstSound] < 0.01f)
        ++firstSound;
    ASSERT_LT(firstSound + 150, reference.size());

    for (const auto wait : { 0ms, 1500ms }) {
        SCOPED_TRACE(testing::Message() << "played " << wait.count() << " ms after the start");
        TapRecording recording;
        SystemAudioTapCapture capture;
        runAsync(capture.start(TaskContext(), [&](const AudioBuffer &buffer) { recording.add(buffer); }));
        if (wait > 0ms)
            ASSERT_TRUE(waitUntil([&] { return recording.size() >= size_t(wait.count()) * 48; }, 10s));
        const size_t playedAt = recording.size() / 480;
        ASSERT_TRUE(playInto(kOutputSink, path));
        const size_t afterPlay = recording.size();
        ASSERT_TRUE(waitUntil([&] { return recording.size() >= afterPlay + 24000; }, 10s));
        capture.stop();

        const auto captured = envelope(recording.copy(), SystemAudioTapCapture::kSampleRate);
        // The phrase's first half second and its last 1.5 s, each found in the recording: the
        // opening where the end puts it (to 100 ms), and where the clock puts it (to the 50 ms of the
        // envelopes and of the sound server's rewinds).
        const size_t tail = reference.size() - 150;
        const auto [tailAt, tailScore] = bestLag(captured, std::span(reference).subspan(tail));
        ASSERT_GT(tailScore, 0.9) << "the phrase's end was not captured";
        const auto [headAt, headScore] = bestLag(captured, std::span(reference).subspan(firstSound, 50));
        EXPECT_GT(headScore, 0.8) << "the stream's first half second is missing";
        EXPECT_NEAR(double(headAt), double(tailAt) - double(tail - firstSound), 10.0)
            << "the stream's opening is not where its end puts it";
        EXPECT_GE(headAt + 5, playedAt) << "the phrase was heard before it was played";
        EXPECT_LT(headAt, playedAt + 50) << "the phrase was heard " << headAt - playedAt << "0 ms after it was played";
    }
}

} // namespace VELMORA_UNITY_ID
