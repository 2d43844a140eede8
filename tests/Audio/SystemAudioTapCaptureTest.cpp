#include "Audio/SystemAudioTapCapture.h"
#include "Platform/Audio/AudioBuffer.h"
#include "PulseTestSupport.h"
#include "support/SpeechFixture.h"

#include <QFile>
#include <QProcess>

#include <csignal>
#include <limits>
#include <optional>
#include <thread>

#include <cmath>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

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

// The lag in [first, last] where `probe` correlates best with `signal` (the correlation above,
// lag by lag), and that correlation; -1 when no lag fits. The probe's mean and the signal's
// running sums are taken once, so each lag costs one product per sample: the tests are built
// unoptimised and under sanitizers, where the plain search over a second at 48 kHz took most
// of their time.
double bestSampleLag(std::span<const float> signal, std::span<const float> probe, size_t first, size_t last, size_t *at)
{
    const size_t n = probe.size();
    if (n == 0 || signal.size() < n || first > last)
        return -1;
    last = std::min(last, signal.size() - n);
    const float *b = probe.data();
    double mb = 0;
    for (size_t i = 0; i < n; ++i)
        mb += b[i];
    mb /= double(n);
    std::vector<double> centred(n);
    double *c = centred.data();
    double bb = 0;
    for (size_t i = 0; i < n; ++i) {
        c[i] = b[i] - mb;
        bb += c[i] * c[i];
    }
    // Sums of the signal and of its squares up to each sample, over the lags searched.
    const size_t span = last + n - first;
    std::vector<double> sum(span + 1, 0.0), squares(span + 1, 0.0);
    const float *a = signal.data() + first;
    for (size_t i = 0; i < span; ++i) {
        sum[i + 1] = sum[i] + a[i];
        squares[i + 1] = squares[i] + double(a[i]) * a[i];
    }
    double best = -1;
    for (size_t lag = first; lag <= last; ++lag) {
        const size_t from = lag - first;
        const float *x = a + from;
        double ab = 0;
        for (size_t i = 0; i < n; ++i)
            ab += x[i] * c[i];
        const double ma = (sum[from + n] - sum[from]) / double(n);
        const double aa = squares[from + n] - squares[from] - double(n) * ma * ma;
        const double value = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (value > best) {
            best = value;
            *at = lag;
        }
    }
    return best;
}

// Both channels of everything the tap delivered, interleaved.
struct StereoRecording
{
    static constexpr size_t kNoSound = std::numeric_limits<size_t>::max();
    mutable std::mutex mutex;
    std::vector<float> samples;
    // The first frame above the null sinks' digital silence: where what was played begins.
    std::atomic<size_t> soundFrom { kNoSound };
    void add(const AudioBuffer &buffer)
    {
        std::lock_guard lock(mutex);
        for (qsizetype frame = 0; frame < buffer.frames; ++frame)
            for (int channel = 0; channel < 2; ++channel) {
                const float sample = buffer.sampleAt(channel, frame);
                if (soundFrom.load() == kNoSound && std::abs(sample) > 0.01f)
                    soundFrom = samples.size() / 2;
                samples.push_back(sample);
            }
    }
    std::vector<float> channel(int which) const
    {
        std::lock_guard lock(mutex);
        std::vector<float> result;
        for (size_t i = size_t(which); i < samples.size(); i += 2)
            result.push_back(samples[i]);
        return result;
    }
    size_t frames() const
    {
        std::lock_guard lock(mutex);
        return samples.size() / 2;
    }
};

double rms(std::span<const float> samples)
{
    double sum = 0;
    for (const float sample : samples)
        sum += double(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// The phrase at the tap's own rate, as the tap must deliver it, and where its copies lie in what
// the tap delivered.
struct Phrase
{
    std::vector<float> left, right;
    std::vector<float> envelope;
    static Phrase of(const PcmAudio &audio)
    {
        Phrase phrase;
        for (size_t i = 0; i + 1 < audio.samples.size(); i += 2) {
            phrase.left.push_back(audio.samples[i]);
            phrase.right.push_back(audio.samples[i + 1]);
        }
        phrase.envelope = ::VELMORA_UNITY_ID::envelope(phrase.left, audio.sampleRate);
        return phrase;
    }
};

struct CopyFound
{
    size_t at = 0; // first sample
    double waveform = 0; // correlation with the file, both aligned to the sample
    double right = 0;
    double levelDb = 0; // heard against the file's level
    double envelope = 0; // correlation of the envelopes where it was found
};

struct EnvelopeMatch
{
    size_t lag = 0;
    double score = -1; // -1 when the recording ends before a copy would
    // The recording goes on half a second past the copy at `lag`, so no later lag can beat it.
    bool settled = false;
};

// The first copy of `part` in `captured` (both envelopes) from frame `from` on: the best lag of
// the first place where they correlate strongly, and that correlation; else the best lag there
// is. Only a settled match says where a copy is: one the recording's end cuts off by even a frame
// still scores well at a lag a frame or two early, where its samples do not line up.
EnvelopeMatch firstMatch(std::span<const float> captured, std::span<const float> part, size_t from)
{
    constexpr double strong = 0.8;
    EnvelopeMatch match { from, -1, false };
    for (size_t lag = from; lag + part.size() <= captured.size(); ++lag) {
        const double value = correlation(captured.subspan(lag, part.size()), part);
        if (value > match.score) {
            match.score = value;
            match.lag = lag;
        }
        // Half a second past a strong match is past its peak, and short of the next copy.
        if (match.score > strong && lag >= match.lag + 50) {
            match.settled = true;
            break;
        }
    }
    return match;
}

// How many whole copies of `phrase`, one after another, the recording holds so far.
int copiesHeard(const StereoRecording &recording, const Phrase &phrase)
{
    const auto captured = envelope(recording.channel(0), SystemAudioTapCapture::kSampleRate);
    int copies = 0;
    for (size_t from = 0;; ++copies) {
        const EnvelopeMatch match = firstMatch(captured, phrase.envelope, from);
        if (!match.settled)
            return copies;
        from = match.lag + phrase.envelope.size();
    }
}

// The first copy of `phrase` from sample `from` on: found to 10 ms by the envelopes, then to the
// sample on its first second, then compared whole. Empty when the recording ends before the
// copy's place is searched to the sample on both sides, as a copy that ends with it would be. The
// copies are told apart by their order alone, not by when they were played: the tap delivers a
// sink's sound as the sink renders it, which on a loaded machine can be seconds after its player
// was started, without a sample lost.
std::optional<CopyFound> findCopy(const StereoRecording &recording, const Phrase &phrase, size_t from)
{
    const auto left = recording.channel(0);
    const auto captured = envelope(left, SystemAudioTapCapture::kSampleRate);
    const EnvelopeMatch match = firstMatch(captured, phrase.envelope, (from + 479) / 480);
    const size_t length = phrase.left.size();
    const size_t coarse = match.lag * 480;
    if (match.score < 0 || coarse + 960 + length > left.size())
        return std::nullopt;
    const size_t probe = std::min<size_t>(length, SystemAudioTapCapture::kSampleRate);
    CopyFound found;
    found.envelope = match.score;
    const double best = bestSampleLag(
        left, std::span(phrase.left).first(probe), coarse > 960 ? coarse - 960 : 0, coarse + 960, &found.at);
    if (best < 0)
        return std::nullopt;
    const auto heard = std::span(left).subspan(found.at, length);
    found.waveform = correlation(heard, phrase.left);
    found.levelDb = 20 * std::log10(rms(heard) / rms(phrase.left));
    const auto right = recording.channel(1);
    found.right = correlation(std::span(right).subspan(found.at, length), phrase.right);
    return found;
}

// The phrase a stall falls in, spoken at `sampleRate` with 0.3 s of silence on either side.
const QString kStallPhrase
    = QStringLiteral("Please send the quarterly numbers to Maria before Friday, and copy the whole team.");
SpeechOptions stallPhraseAt(int sampleRate)
{
    return { sampleRate, 2, QStringLiteral("en-us"), 150, 0.3 };
}

} // namespace

// The phrase tests record until the recording holds each copy whole, by what it holds: stopped as
// soon as the envelopes matched, a recording ended a few milliseconds short of its phrase, and the
// copy was then aligned where no sample matched, as if the tap had moved it.
TEST(SystemAudioTapCapture, theCopySearchCountsACopyOnlyOnceTheRecordingHoldsItWhole)
{
    VELMORA_REQUIRE_SPEECH();
    const QString expected = SpeechFixture::make(kStallPhrase, stallPhraseAt(SystemAudioTapCapture::kSampleRate));
    ASSERT_FALSE(expected.isEmpty());
    const Phrase phrase = Phrase::of(SpeechFixture::readWav(expected));
    constexpr size_t lead = SystemAudioTapCapture::kSampleRate / 2;

    // Half a second of silence, then the phrase with `after` frames of silence (fewer than none:
    // the phrase cut short by the recording's end).
    const struct
    {
        const char *name;
        qint64 after;
        int copies;
    } cases[] = {
        { "whole, then half a second", qint64(lead), 1 },
        { "whole, then nothing", 0, 0 },
        { "1 ms short", -48, 0 },
        { "20 ms short", -960, 0 },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        StereoRecording recording;
        recording.samples.assign(2 * lead, 0.0f);
        const size_t kept = size_t(qint64(phrase.left.size()) + std::min<qint64>(row.after, 0));
        for (size_t i = 0; i < kept; ++i) {
            recording.samples.push_back(phrase.left[i]);
            recording.samples.push_back(phrase.right[i]);
        }
        recording.samples.resize(recording.samples.size() + 2 * size_t(std::max<qint64>(row.after, 0)), 0.0f);

        EXPECT_EQ(copiesHeard(recording, phrase), row.copies);
        const auto found = findCopy(recording, phrase, 0);
        if (row.copies == 0) {
            EXPECT_FALSE(found) << "a copy the recording may cut short was placed at " << found->at
                                << ", waveform correlation " << found->waveform;
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->at, lead);
        EXPECT_GE(found->waveform, 0.99);
    }
}

// What the tap delivers of a played phrase is the phrase itself: each of three copies played one
// after another (as a caller's sentences are), aligned to the sample, matches the file on both
// channels at the file's level. Counting one stream twice, clipping a sum, or losing or repeating
// samples where blocks join all spoil the match, and each makes the speech decode worse.
TEST(SystemAudioTapCapture, deliversAPlayedPhraseSampleForSample)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    // Played at the sink's rate as the far side's sentences are; the same speech at the tap's rate
    // is what it must deliver.
    const QString text = QStringLiteral("The budget review moves to Thursday afternoon.");
    const QString path = SpeechFixture::make(text, { 44100, 2, QStringLiteral("en-us"), 130, 0.5 });
    const QString expected
        = SpeechFixture::make(text, { SystemAudioTapCapture::kSampleRate, 2, QStringLiteral("en-us"), 130, 0.5 });
    ASSERT_FALSE(path.isEmpty());
    ASSERT_FALSE(expected.isEmpty());
    const Phrase phrase = Phrase::of(SpeechFixture::readWav(expected));

    StereoRecording recording;
    SystemAudioTapCapture capture;
    runAsync(capture.start(TaskContext(), [&](const AudioBuffer &buffer) { recording.add(buffer); }));
    ASSERT_TRUE(waitUntil([&] { return recording.frames() >= 24000; }, 10s));
    for (int copy = 0; copy < 3; ++copy)
        ASSERT_TRUE(playInto(kOutputSink, path));
    // Until the recording holds the three, however late they come; what a copy lacks shows below.
    waitUntil([&] { return copiesHeard(recording, phrase) >= 3; }, 20s);
    capture.stop();

    size_t searchFrom = 0;
    for (int copy = 0; copy < 3; ++copy) {
        SCOPED_TRACE(testing::Message() << "copy " << copy + 1);
        const auto found = findCopy(recording, phrase, searchFrom);
        ASSERT_TRUE(found) << "the recording ends before the copy";
        ASSERT_GT(found->envelope, 0.8) << "the copy was not found";
        EXPECT_GE(found->waveform, 0.95) << "the copy heard does not match the file";
        EXPECT_NEAR(found->levelDb, 0.0, 1.0) << "the copy is heard at another level";
        EXPECT_GE(found->right, 0.95) << "the right channel does not match the file's";
        searchFrom = found->at + phrase.left.size();
    }
}

// A stall of 1.5 s while a phrase plays, of the track's consumer or of the sound server, neither
// loses nor moves any of it: the phrase comes out whole, sample for sample, and its last sample
// is where its first one puts it. A tap that filled the stall with silence heard the rest of the
// call late; one whose rings held less than the stall lost what did not fit.
TEST(SystemAudioTapCapture, aStallWhileAPhrasePlaysNeitherLosesNorMovesAnyOfIt)
{
    VELMORA_REQUIRE_SPEECH();
    VELMORA_REQUIRE_PULSE(connection);
    const QString path = SpeechFixture::make(kStallPhrase, stallPhraseAt(44100));
    const QString expected = SpeechFixture::make(kStallPhrase, stallPhraseAt(SystemAudioTapCapture::kSampleRate));
    ASSERT_FALSE(path.isEmpty());
    ASSERT_FALSE(expected.isEmpty());
    const Phrase phrase = Phrase::of(SpeechFixture::readWav(expected));
    ASSERT_GT(phrase.left.size(), size_t(3 * SystemAudioTapCapture::kSampleRate));
    // The test server writes its process id where every PulseAudio daemon does.
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    const pid_t server = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toLongLong()) : 0;

    enum class Stall { consumer, server };
    for (const Stall stall : { Stall::consumer, Stall::server }) {
        SCOPED_TRACE(stall == Stall::consumer ? "the track's consumer stalls" : "the sound server stalls");
        if (stall == Stall::server)
            ASSERT_GT(server, 0) << "the test sound server's process id is not known";
        StereoRecording recording;
        // A second into the phrase's sound as the recording holds it, not as long after the player
        // started: on a loaded machine its sound can come later than that, and the stall before it.
        const auto intoThePhrase = [&recording] {
            const size_t sound = recording.soundFrom.load();
            return sound != StereoRecording::kNoSound
                && recording.frames() >= sound + size_t(SystemAudioTapCapture::kSampleRate);
        };
        std::atomic<size_t> stalledAt { 0 }; // the recording's length when it stalled
        SystemAudioTapCapture capture;
        runAsync(capture.start(TaskContext(), [&](const AudioBuffer &buffer) {
            recording.add(buffer);
            if (stall == Stall::consumer && stalledAt.load() == 0 && intoThePhrase()) {
                stalledAt = recording.frames();
                std::this_thread::sleep_for(1500ms);
            }
        }));
        ASSERT_TRUE(waitUntil([&] { return recording.frames() >= 24000; }, 10s));
        const size_t playedAt = recording.frames();
        QProcess player;
        player.start(QStringLiteral("paplay"), { QStringLiteral("--device=") + kOutputSink, path });
        ASSERT_TRUE(player.waitForStarted(5000));
        if (stall == Stall::server) {
            ASSERT_TRUE(waitUntil(intoThePhrase, 20s)) << "the phrase's sound did not reach the recording";
            stalledAt = recording.frames();
            ::kill(server, SIGSTOP);
            std::this_thread::sleep_for(1500ms);
            ::kill(server, SIGCONT);
        }
        ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
        waitUntil([&] { return copiesHeard(recording, phrase) >= 1; }, 20s);
        capture.stop();

        const auto found = findCopy(recording, phrase, 0);
        if (!found) {
            ADD_FAILURE() << "the recording ends before the phrase";
            continue;
        }
        // Where it was found says whether it came late, early or split.
        const auto where = testing::Message()
            << "; found " << (qint64(found->at) - qint64(playedAt)) / 48
            << " ms after paplay started, envelope correlation " << found->envelope << ", recording "
            << recording.frames() / 48 << " ms, stalled "
            << (qint64(stalledAt.load()) - qint64(recording.soundFrom.load())) / 48 << " ms after its sound began";
        EXPECT_GE(found->waveform, 0.95) << "the phrase heard does not match the file" << where;
        EXPECT_NEAR(found->levelDb, 0.0, 1.0) << "the phrase is heard at another level" << where;
    }
}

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
        StereoRecording recording;
        SystemAudioTapCapture capture;
        runAsync(capture.start(TaskContext(), [&](const AudioBuffer &buffer) { recording.add(buffer); }));
        if (wait > 0ms)
            ASSERT_TRUE(waitUntil([&] { return recording.frames() >= size_t(wait.count()) * 48; }, 10s));
        const size_t playedAt = recording.frames() / 480;
        ASSERT_TRUE(playInto(kOutputSink, path));
        // The phrase's first half second and its last 1.5 s, each found in the recording: the
        // opening where the end puts it (to 100 ms), and where the clock puts it (to the 50 ms of the
        // envelopes and of the sound server's rewinds). Recorded until the end is there, however
        // late it comes.
        const size_t tail = reference.size() - 150;
        waitUntil(
            [&] {
                const auto sofar = envelope(recording.channel(0), SystemAudioTapCapture::kSampleRate);
                return bestLag(sofar, std::span(reference).subspan(tail)).second > 0.9;
            },
            20s);
        capture.stop();

        const auto captured = envelope(recording.channel(0), SystemAudioTapCapture::kSampleRate);
        const auto [tailAt, tailScore] = bestLag(captured, std::span(reference).subspan(tail));
        ASSERT_GT(tailScore, 0.9) << "the phrase's end was not captured";
        const auto [headAt, headScore] = bestLag(captured, std::span(reference).subspan(firstSound, 50));
        EXPECT_GT(headScore, 0.8) << "the stream's first half second is missing";
        EXPECT_NEAR(double(headAt), double(tailAt) - double(tail - firstSound), 10.0)
            << "the stream's opening is not where its end puts it";
        // How late it comes is not bounded: a loaded machine delivers late, and that loses nothing.
        EXPECT_GE(headAt + 5, playedAt) << "the phrase was heard before it was played";
    }
}

} // namespace VELMORA_UNITY_ID
