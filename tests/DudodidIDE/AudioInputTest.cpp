/*
 * Checks how GraniteAudioInput::load turns a media file into mono float samples, and which error,
 * message and progress reports it gives when it cannot. Each test builds its input in a temporary
 * folder: WAV files for direct decoding, plain text or an encoded tone for the ffmpeg fallback.
 * Shell scripts named ffmpeg stand in for the real program and are found through a PATH that
 * SearchPath swaps for the length of a scope. PATH and the working directory belong to the whole
 * process, so tests that change them must not overlap with others in the same process.
 */
#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteCancellationToken.h"

#include "support/RequiredPeers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// PATH for one test, restored after it.
class SearchPath final
{
public:
    // The member initializer reads the old PATH before the body overwrites it. An empty optional
    // means unset, which is kept apart from a PATH that is set but empty.
    explicit SearchPath(const std::optional<QByteArray> &value)
        : m_saved(qEnvironmentVariableIsSet("PATH") ? std::optional(qgetenv("PATH")) : std::nullopt)
    {
        set(value);
    }
    // Nested instances unwind in reverse order, so each puts back what it found and the outermost
    // one restores the original.
    ~SearchPath() { set(m_saved); }

private:
    static void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv("PATH", *value);
        else
            qunsetenv("PATH");
    }
    std::optional<QByteArray> m_saved;
};

// GoogleTest builds a new fixture for each test, so files made by one test are not seen by
// another.
class AudioInputTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // A float WAV: channel c of frame f holds value(f, c).
    QUrl writeWav(const QString &name, int rate, int channels, sf_count_t frames,
        const std::function<float(sf_count_t, int)> &value) const
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = channels;
        // Float storage keeps sample values bit for bit, which lets a test compare decoded samples
        // with exact equality.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *file = sf_open(QFile::encodeName(path(name)).constData(), SFM_WRITE, &info);
        EXPECT_TRUE(file) << sf_strerror(nullptr);
        // Samples are interleaved: in a stereo file, channel 1 of frame 3 sits at index 3 * 2 + 1
        // = 7.
        std::vector<float> samples(size_t(frames) * size_t(channels));
        for (sf_count_t frame = 0; frame < frames; ++frame) {
            for (int channel = 0; channel < channels; ++channel)
                samples[size_t(frame) * size_t(channels) + size_t(channel)] = value(frame, channel);
        }
        sf_writef_float(file, samples.data(), frames);
        // Closing completes the header and the data on disk, so it has to come before the URL is
        // handed to a loader.
        sf_close(file);
        return url(name);
    }

    // A stand-in ffmpeg in a folder of its own; returns that folder (PATH holds only it, so the
    // script names other programs by absolute path).
    QByteArray fakeFFmpeg(const QByteArray &body) const
    {
        // The folder is the same on every call, so a later script replaces the earlier one within
        // a test.
        const QString folder = path(u"bin"_s);
        QDir().mkpath(folder);
        QFile script(folder + u"/ffmpeg"_s);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + body + "\n");
        // The script must be closed before it is run: its text has to reach the disk, and Linux
        // can refuse to execute a file still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QFile::encodeName(folder);
    }

    // Plain text has no header that libsndfile knows, so loading this file falls through to
    // ffmpeg. The file is flushed when the local QFile is destroyed, before the caller uses the
    // URL.
    QUrl unreadable() const
    {
        const QString file = path(u"talk.bin"_s);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a sound file at all");
        return QUrl::fromLocalFile(file);
    }

    // Fails if load returns normally. An exception of another type is not caught here and passes
    // to the caller.
    template<typename Check> void expectAudioError(const std::function<void()> &load, Check check)
    {
        try {
            load();
            ADD_FAILURE() << "no error";
        } catch (const GraniteAudioError &error) {
            check(error);
        }
    }

    QTemporaryDir m_dir;
};

TEST_F(AudioInputTest, MissingFileComesBeforeCancellation)
{
    GraniteCancellationToken token;
    // The token is cancelled before both loads, so the two outcomes differ only in whether the
    // file exists.
    token.cancel();
    expectAudioError([&] { GraniteAudioInput::load(url(u"absent.wav"_s), 16000, &token); },
        [&](const GraniteAudioError &error) {
            EXPECT_EQ(error.kind(), GraniteAudioError::Kind::inputNotFound);
            EXPECT_EQ(error.diagnosticCode(), u"GMLX-AUDIO-001"_s);
            // One arg() call fills both places, because QString replaces every occurrence of the
            // lowest-numbered marker.
            EXPECT_EQ(error.errorDescription(),
                u"[GMLX-AUDIO-001] Input file was not found: %1. Technical details: path=%1."_s.arg(
                    path(u"absent.wav"_s)));
        });

    const QUrl wav = writeWav(u"a.wav"_s, 16000, 1, 160, [](auto, int) { return 0.f; });
    int reports = 0;
    try {
        GraniteAudioInput::load(wav, 16000, &token, [&](const GraniteOperationProgress &) { ++reports; });
        ADD_FAILURE() << "not cancelled";
    } catch (const GraniteOperationError &error) {
        EXPECT_EQ(error.kind(), GraniteOperationError::Kind::cancelled);
        EXPECT_EQ(error.operation(), u"Audio loading"_s);
    }
    // Cancellation is noticed before even the opening "Loading" report is sent.
    EXPECT_EQ(reports, 0);
}

TEST_F(AudioInputTest, MonoAtTheTargetRateIsKeptAsIs)
{
    const QUrl wav = writeWav(u"mono.wav"_s, 16000, 1, 100000,
        [](sf_count_t frame, int) { return float(std::sin(double(frame) * 0.01) * 0.5); });
    QList<GraniteOperationProgress> reports;
    const GraniteAudio audio = GraniteAudioInput::load(
        wav, 16000, nullptr, [&](const GraniteOperationProgress &progress) { reports.append(progress); });
    ASSERT_EQ(audio.samples.size(), 100000);
    // The stride of 997 is prime, so the probes fall at shifting offsets within any power-of-two
    // block instead of always hitting the same position.
    for (qsizetype frame = 0; frame < audio.samples.size(); frame += 997)
        EXPECT_EQ(audio.samples[frame], float(std::sin(double(frame) * 0.01) * 0.5));
    EXPECT_EQ(audio.sampleRate, 16000);
    EXPECT_EQ(audio.source, wav);
    EXPECT_EQ(reports,
        (QList<GraniteOperationProgress> {
            GraniteOperationProgress(GraniteOperationPhase::loadingAudio, 0, u"Loading mono.wav"_s),
            GraniteOperationProgress(GraniteOperationPhase::loadingAudio, 1, u"Loaded mono.wav"_s) }));
}

TEST_F(AudioInputTest, StereoIsAveragedAndResampledBlockByBlock)
{
    // Longer than one decode block, so that the resampler is fed several times.
    const sf_count_t frames = 44100 * 3;
    const QUrl wav
        = writeWav(u"stereo.wav"_s, 44100, 2, frames, [](auto, int channel) { return channel == 0 ? 0.5f : -0.1f; });
    // No rate is passed, so this also pins the default of 16000.
    const GraniteAudio audio = GraniteAudioInput::load(wav);
    // 132300 frames * 16000 / 44100 gives 48000 samples; the resampler may differ by up to two at
    // the ends.
    EXPECT_NEAR(double(audio.samples.size()), double(frames) * 16000 / 44100, 2);
    EXPECT_EQ(audio.sampleRate, 16000);
    EXPECT_DOUBLE_EQ(audio.duration(), double(audio.samples.size()) / 16000);
    // Away from the filter's edges the signal is the channels' mean.
    for (qsizetype frame = 1000; frame < audio.samples.size() - 1000; frame += 1000)
        EXPECT_NEAR(audio.samples[frame], 0.2, 1e-3) << frame;
}

TEST_F(AudioInputTest, DurationNeedsAPositiveRate)
{
    // 8000 samples at 16000 per second last 0.5 s. With a rate of 0 the result is 0, not the
    // infinity a plain division would give.
    EXPECT_DOUBLE_EQ((GraniteAudio { QList<float>(8000), 16000, {} }).duration(), 0.5);
    EXPECT_DOUBLE_EQ((GraniteAudio { QList<float>(8000), 0, {} }).duration(), 0);
}

TEST_F(AudioInputTest, WithoutFFmpegTheDirectDecodersFailureIsNamed)
{
    const QUrl media = unreadable();
    // A relative entry is never searched, even when it holds an ffmpeg.
    const QByteArray folder = fakeFFmpeg("exit 0");
    const QString saved = QDir::currentPath();
    // From this folder the relative entry "bin" would resolve to the script just written, so
    // finding no ffmpeg shows that the entry was skipped.
    QDir::setCurrent(path(QString()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(saved); });
    const SearchPath search(QByteArray("bin::") + path(u"empty"_s).toUtf8());
    expectAudioError([&] { GraniteAudioInput::load(media); },
        [&](const GraniteAudioError &error) {
            EXPECT_EQ(error.kind(), GraniteAudioError::Kind::ffmpegUnavailable);
            EXPECT_EQ(error.diagnosticCode(), u"GMLX-AUDIO-005"_s);
            const QString details = *error.technicalDetails();
            // The details keep the direct decoder's own code, so the first failure is not hidden
            // by the missing ffmpeg.
            EXPECT_TRUE(details.startsWith(u"path="_s + media.toLocalFile() + u"; direct_decoder=GMLX-AUDIO-002: "_s))
                << details.toStdString();
            EXPECT_TRUE(details.endsWith(u"; PATH=bin::"_s + path(u"empty"_s))) << details.toStdString();
            EXPECT_TRUE(
                error.errorDescription().startsWith(u"[GMLX-AUDIO-005] talk.bin could not be decoded directly"_s));
        });
    // Replaces the PATH set above until the end of the test. The details must tell an unset
    // variable from an empty one.
    const SearchPath unset(std::nullopt);
    expectAudioError([&] { GraniteAudioInput::load(media); },
        [&](const GraniteAudioError &error) { EXPECT_TRUE(error.technicalDetails()->endsWith(u"; PATH=<unset>"_s)); });
}

TEST_F(AudioInputTest, FFmpegOutcomesAreRead)
{
    const QUrl media = unreadable();
    // Each row pairs a script with its expected error. Whitespace around stderr is trimmed; the
    // bytes 377 376 are not valid UTF-8, so a generic text replaces them; and three bytes of
    // output are less than one 4-byte float, so a zero exit status still means no audio.
    const struct
    {
        QByteArray body;
        std::function<void(const GraniteAudioError &)> check;
    } failures[] = {
        { "printf '  bad input\\n\\n' >&2; exit 1",
            [&](const GraniteAudioError &error) {
                EXPECT_EQ(error.kind(), GraniteAudioError::Kind::ffmpegFailed);
                EXPECT_EQ(error.technicalDetails(),
                    u"path="_s + media.toLocalFile() + u"; exit_status=1; stderr=bad input"_s);
                EXPECT_TRUE(error.errorDescription().startsWith(
                    u"[GMLX-AUDIO-007] ffmpeg could not decode the input media. Technical details: "_s));
            } },
        { "printf '\\377\\376' >&2; exit 1",
            [](const GraniteAudioError &error) {
                EXPECT_TRUE(error.technicalDetails()->endsWith(u"; stderr=unknown ffmpeg error"_s));
            } },
        { "printf abc; exit 0",
            [](const GraniteAudioError &error) { EXPECT_EQ(error.kind(), GraniteAudioError::Kind::noAudioTrack); } },
    };
    for (const auto &failure : failures) {
        const SearchPath search(fakeFFmpeg(failure.body));
        expectAudioError([&] { GraniteAudioInput::load(media); }, failure.check);
    }

    // Ten bytes are two samples and two stray bytes; the argument list is fixed and stdin is closed.
    const SearchPath search(
        fakeFFmpeg("echo \"$@\" > \"${0%/*}/args\"; /bin/cat; printf '\\000\\000\\200\\077\\000\\000\\000\\300zz'"));
    QList<GraniteOperationProgress> reports;
    const GraniteAudio audio = GraniteAudioInput::load(
        media, 16000, nullptr, [&](const GraniteOperationProgress &progress) { reports.append(progress); });
    // The script's bytes are little-endian floats: 00 00 80 3f is 1.0 and 00 00 00 c0 is -2.0. The
    // trailing "zz" is dropped, and cat adds nothing because its input is already at its end.
    EXPECT_EQ(audio.samples, (QList<float> { 1.0f, -2.0f }));
    EXPECT_EQ(audio.sampleRate, 16000);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[1].message, u"Loaded talk.bin with ffmpeg"_s);
    QFile arguments(path(u"bin/args"_s));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // echo joins the arguments with single spaces and ends with a newline. The options make ffmpeg
    // do the downmix and the resampling itself.
    EXPECT_EQ(arguments.readAll(),
        "-hide_banner -loglevel error -i " + QFile::encodeName(media.toLocalFile())
            + " -f f32le -ac 1 -ar 16000 pipe:1\n");
}

TEST_F(AudioInputTest, CancelEndsAnFFmpegThatIgnoresTermination)
{
    const QUrl media = unreadable();
    // It ignores the polite request and leaves a child holding its pipes; each of the two would
    // leave a mark, had it lived to the end of its sleep.
    const SearchPath search(fakeFFmpeg("trap '' TERM; (/bin/sleep 30; echo > \"${0%/*}/child-slept\") &"
                                       " echo > \"${0%/*}/started\"; /bin/sleep 30; echo > \"${0%/*}/slept\""));
    GraniteCancellationToken token;
    // Cancelled once it runs.
    std::atomic<bool> loaded = false;
    // Waits for the script's "started" mark, which is written after the trap is set, so the cancel
    // always meets a process that already ignores TERM. The loaded flag is the other way out, for
    // a load that ends before the mark appears.
    std::thread canceller([&] {
        while (!loaded && !QFile::exists(path(u"bin/started"_s)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        token.cancel();
    });
    try {
        GraniteAudioInput::load(media, 16000, &token);
        ADD_FAILURE() << "not cancelled";
    } catch (const GraniteOperationError &error) {
        EXPECT_EQ(error.kind(), GraniteOperationError::Kind::cancelled);
        // The operation differs from the "Audio loading" of an early cancel, which shows that the
        // decoding step was the one interrupted.
        EXPECT_EQ(error.operation(), u"ffmpeg audio decoding"_s);
    } catch (const Error &error) {
        // Catching the error lets control reach the join below; destroying a thread that is still
        // joinable would terminate the program.
        ADD_FAILURE() << error.message().toStdString();
    }
    // Must be set before the join, or the thread could poll forever if the script never started.
    loaded = true;
    canceller.join();
    // The load ended them: it did not wait for their sleeps.
    EXPECT_FALSE(QFile::exists(path(u"bin/slept"_s)));
    EXPECT_FALSE(QFile::exists(path(u"bin/child-slept"_s)));
}

TEST_F(AudioInputTest, OnlyRegularFilesAreRead)
{
    const QString fifo = path(u"pipe.wav"_s);
    // A blocking open of a FIFO for reading waits for a writer, and none exists here, so the
    // loader has to turn it down without such a wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    expectAudioError([&] { GraniteAudioInput::load(QUrl::fromLocalFile(fifo)); },
        [](const GraniteAudioError &error) { EXPECT_EQ(error.kind(), GraniteAudioError::Kind::noAudioTrack); });
}

TEST_F(AudioInputTest, RealFFmpegDecodesWhatLibsndfileCannot)
{
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty())
        VELMORA_SKIP_OR_FAIL("ffmpeg is not installed");
    const QString m4a = path(u"tone.m4a"_s);
    QProcess encoder;
    // The tone comes from ffmpeg's own generator, so no sample file is needed. Stereo at 44100
    // makes the load both mix down and resample.
    encoder.start(ffmpeg,
        { u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"sine=frequency=440:sample_rate=44100:duration=1"_s, u"-ac"_s, u"2"_s, u"-c:a"_s, u"aac"_s, m4a });
    ASSERT_TRUE(encoder.waitForFinished(30000));
    ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAllStandardError().toStdString();

    QList<GraniteOperationProgress> reports;
    const GraniteAudio audio = GraniteAudioInput::load(QUrl::fromLocalFile(m4a), 16000, nullptr,
        [&](const GraniteOperationProgress &progress) { reports.append(progress); });
    // One second should give 16000 samples. The margin of 1100, about 69 ms, leaves room for the
    // padding AAC adds because it codes in fixed-size frames.
    EXPECT_NEAR(double(audio.samples.size()), 16000, 1100);
    float peak = 0;
    for (const float sample : audio.samples)
        peak = std::max(peak, std::abs(sample));
    // Guards against output that has the right length but is silent.
    EXPECT_GT(peak, 0.05f);
    ASSERT_FALSE(reports.isEmpty());
    // The suffix "with ffmpeg" shows that the fallback produced the samples, not the direct
    // decoder.
    EXPECT_EQ(reports.last().message, u"Loaded tone.m4a with ffmpeg"_s);
}

} // namespace
} // namespace velmora
