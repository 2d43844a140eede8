/*
 * Imports generated files and checks either the bytes of the returned WAV or the kind and text of
 * the error. The sox tool makes the audio files in a temporary directory that each test owns, and
 * the tests that need it pass a guard first; the picture and the unreadable file are written
 * directly. The import is asynchronous, so the tests drive it through runAsync with a limit of 60
 * seconds.
 */
#include "Audio/MediaTranscoder.h"
#include "Platform/Async/Errors.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

namespace {

// Media made at test time with sox: no binary fixtures in the tree.
QString synth(const QTemporaryDir &dir, const QString &name, const QStringList &format, double seconds)
{
    const QString path = dir.filePath(name);
    // `-n` gives sox no input file, as the synth effect makes the sound. The format options stand
    // before the output path because sox applies them to the file that follows.
    QStringList arguments { QStringLiteral("-n") };
    arguments << format << path << QStringLiteral("synth") << QString::number(seconds, 'f', 3) << QStringLiteral("sine")
              << QStringLiteral("440");
    QProcess sox;
    sox.start(QStringLiteral("sox"), arguments);
    // Any failure comes back as an empty path, which the caller has to check before importing.
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0)
        return {};
    return path;
}

#define REQUIRE_SOX()                                                                                                  \
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())                                               \
    VELMORA_SKIP_OR_FAIL("sox makes the media of these tests")

// Returns the error so that the caller can look at its kind and text. Exceptions of another type
// pass through and fail the test; an import that succeeds is recorded as a failure, and the
// returned emptyAudio only lets the caller's checks run on.
MediaTranscoderError expectFailure(const QString &path)
{
    try {
        runAsync(MediaTranscoder::extractWAV(TaskContext(), path), std::chrono::seconds(60));
    } catch (const MediaTranscoderError &error) {
        return error;
    }
    ADD_FAILURE() << "no MediaTranscoderError";
    return MediaTranscoderError::emptyAudio();
}

} // namespace

TEST(MediaTranscoder, decodesAStereoFileToSixteenKilohertzMono)
{
    REQUIRE_SOX();
    QTemporaryDir dir;
    for (const auto &[name, format] : { std::pair { QStringLiteral("stereo.wav"),
                                            QStringList { QStringLiteral("-r"), QStringLiteral("44100"),
                                                QStringLiteral("-c"), QStringLiteral("2") } },
             std::pair { QStringLiteral("stereo.flac"),
                 QStringList {
                     QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2") } } }) {
        const QString path = synth(dir, name, format, 2.0);
        ASSERT_FALSE(path.isEmpty());
        const QByteArray wav = runAsync(MediaTranscoder::extractWAV(TaskContext(), path), std::chrono::seconds(60));
        // 2 s × 16000 samples × 2 bytes + 44 bytes of header = 64044. The exact size also shows
        // that resampling from 44100 Hz loses no samples at the end.
        EXPECT_EQ(wav.size(), 2 * 2 * 16000 + 44) << qPrintable(name);
        // In a WAV header with a 44-byte layout the channel count is at byte 22 and the sample
        // rate at byte 24.
        EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1u);
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u);
        // The tone survives: its middle is loud.
        double sum = 0;
        // These 1600 samples are 0.1 s from the middle, which is 44 whole periods of 440 Hz, so
        // the RMS does not depend on the phase.
        for (int i = 16000; i < 17600; ++i) {
            const double v = qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i) / 32768.0;
            sum += v * v;
        }
        EXPECT_GT(std::sqrt(sum / 1600), 0.3) << qPrintable(name);
    }
}

TEST(MediaTranscoder, acceptsTwelveMinutesAndRefusesAnythingLonger)
{
    REQUIRE_SOX();
    QTemporaryDir dir;
    const QStringList narrow { QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
        QStringLiteral("1") };
    const QString exact = synth(dir, QStringLiteral("exact.wav"), narrow, 720);
    const QByteArray wav = runAsync(MediaTranscoder::extractWAV(TaskContext(), exact), std::chrono::seconds(60));
    // 720 s × 16000 = 11,520,000 samples: the limit itself is still accepted, though the source
    // has only 8000 per second.
    EXPECT_EQ(wav.size(), 44 + 2 * MediaTranscoder::kMaximumSamples);

    const QString longer = synth(dir, QStringLiteral("longer.wav"), narrow, 721);
    // One second too much fails the whole import; no shortened WAV comes back.
    const auto error = expectFailure(longer);
    EXPECT_EQ(error.kind(), MediaTranscoderError::Kind::tooLong);
    EXPECT_EQ(error.maximumMinutes(), 12);
    EXPECT_EQ(error.userMessage(),
        QStringLiteral("That media is longer than the 12-minute import limit. Split it "
                       "into shorter files so no audio is silently omitted."));
}

TEST(MediaTranscoder, reportsFilesWithoutUsableAudio)
{
    QTemporaryDir dir;
    // A picture opens as media with a video stream only.
    const QString picture = dir.filePath(QStringLiteral("slide.png"));
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    const auto noAudio = expectFailure(picture);
    EXPECT_EQ(noAudio.kind(), MediaTranscoderError::Kind::noAudioTrack);
    EXPECT_EQ(noAudio.userMessage(), QStringLiteral("That file has no audio track to transcribe."));

    const QString garbage = dir.filePath(QStringLiteral("notes.mp3"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name ends in .mp3 but the content is no media, so the failure has to come from reading
    // the file.
    file.write(QByteArray(64, '\x07'));
    file.close();
    const auto unreadable = expectFailure(garbage);
    EXPECT_EQ(unreadable.kind(), MediaTranscoderError::Kind::readFailed);
    EXPECT_TRUE(unreadable.userMessage().startsWith(QStringLiteral("Couldn't read media: ")));

    const auto missing = expectFailure(dir.filePath(QStringLiteral("gone.wav")));
    EXPECT_EQ(missing.kind(), MediaTranscoderError::Kind::readFailed);
}

TEST(MediaTranscoder, aCancelledImportEndsWithTheCancellation)
{
    REQUIRE_SOX();
    QTemporaryDir dir;
    // Ten minutes stay below the import limit, so the length cannot be what ends this import.
    const QString path = synth(dir, QStringLiteral("long.wav"),
        { QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"), QStringLiteral("1") }, 600);
    TaskContext root;
    TaskContext context = root.child();
    auto import = MediaTranscoder::extractWAV(context, path);
    // The task exists before the cancel, and its result is awaited after it: the cancellation must
    // come out as CancellationError, not as a MediaTranscoderError or a finished WAV.
    context.cancel();
    EXPECT_THROW(runAsync(std::move(import), std::chrono::seconds(60)), CancellationError);
}

} // namespace VELMORA_UNITY_ID
