/*
 * Feeds generated audio to the feature extractor and checks the frame count, the row width and the
 * values that come back. The signals come from tone(), with noise added in the last test, and each
 * row of the result holds one stack of analysis frames. The first three tests compare results with
 * hand-worked numbers or with a second extractor set up differently. The last one passes the same
 * samples through a file to a Python script and compares its doubles with the extractor's floats.
 */
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include "support/RequiredPeers.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// Samples outside [from, to) stay zero, and both bounds must lie within `count`. The phase follows
// the absolute index, so a tone that starts late does not start at sine zero.
QList<float> tone(int count, int from, int to, float amplitude = 0.5f)
{
    QList<float> samples(count, 0.0f);
    for (int i = from; i < to; ++i)
        samples[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 16000.0f);
    return samples;
}

TEST(GraniteFeatureExtractorTest, FramesFollowTheHopAndStack)
{
    const GraniteFeatureExtractor extract;
    // The counts fit samples / 160 rounded down, then paired with rounding up: 16160 gives 101 and
    // so 51, 257 gives 1 and still 1. By the same sum 256 samples would give a row, yet none is
    // expected, so very short input yields an empty result.
    const struct
    {
        int samples;
        int frames;
    } cases[] = { { 16000, 50 }, { 16160, 51 }, { 257, 1 }, { 16100, 50 }, { 256, 0 }, { 0, 0 } };
    for (const auto &entry : cases) {
        const GraniteFeatures features = extract(tone(entry.samples, 0, entry.samples));
        EXPECT_EQ(features.frames, entry.frames) << entry.samples;
        // A row is two analysis frames of 80 bands and 80 deltas each: 2 * 160 = 320. With deltas
        // off, as below, it is 160.
        EXPECT_EQ(features.width, 320);
        EXPECT_EQ(features.values.size(), size_t(entry.frames) * 320) << entry.samples;
    }
    EXPECT_EQ(GraniteFeatureExtractor(16000, 512, 400, 160, 80, 2, false)(tone(16000, 0, 16000)).width, 160);

    // Samples past the last frame's window change nothing.
    QList<float> longer = tone(16100, 0, 16000);
    // Fifty rows use analysis frames 0 to 99. With frame 99 centred on sample 15840, its 512-point
    // span ends before 16096, the first sample changed below.
    const GraniteFeatures cut = extract(tone(16100, 0, 16000));
    for (int i = 16100 - 4; i < 16100; ++i)
        longer[i] = 0.9f;
    EXPECT_EQ(extract(longer).values, cut.values);
}

// Frames go through the transform two at a time: with single frames stacked, an odd count leaves
// the last one alone, and it reads as it does beside a partner.
TEST(GraniteFeatureExtractorTest, AnOddLastFrameReadsAsItDoesInAPair)
{
    // 101 frames, and samples enough for the 102nd that pairing adds: both read the same signal.
    const QList<float> samples = tone(16200, 0, 16200);
    const GraniteFeatures single = GraniteFeatureExtractor(16000, 512, 400, 160, 80, 1, false)(samples);
    const GraniteFeatures paired = GraniteFeatureExtractor(16000, 512, 400, 160, 80, 2, false)(samples);
    ASSERT_EQ(single.frames, 101);
    ASSERT_EQ(single.values.size(), 101u * 80u);
    // Pairing rounds 101 frames up to 51 rows, 8160 values against 8080. Deltas are off in both,
    // so index i means the same frame and band in each list.
    ASSERT_GE(paired.values.size(), single.values.size());
    for (size_t i = 0; i < single.values.size(); ++i)
        ASSERT_NEAR(single.values[i], paired.values[i], 1e-5) << "frame " << i / 80;
}

TEST(GraniteFeatureExtractorTest, SilenceFloorsAndDeltas)
{
    const GraniteFeatureExtractor extract;
    const GraniteFeatures silence = extract(QList<float>(16000, 0.0f));
    for (int frame = 0; frame < silence.frames; ++frame) {
        for (int band = 0; band < 80; ++band) {
            // Values are log / 4 + 1, so -1.5 stands for a log of -10.
            EXPECT_FLOAT_EQ(silence.at(frame, band), -1.5f);
            EXPECT_FLOAT_EQ(silence.at(frame, 80 + band), 0.0f);
        }
    }

    // A loud tone in the middle: frames far from it sit at the floor below its loudest value.
    const GraniteFeatures burst = extract(tone(32000, 15000, 17000));
    float loudest = -100;
    for (const float value : burst.values)
        loudest = std::max(loudest, value);
    // Undoes the scaling, goes 8 log units down and scales again, which comes to `loudest` - 2.
    const float floor = ((loudest - 1.0f) * 4.0f - 8.0f) / 4.0f + 1.0f;
    for (const int frame : { 0, 1, 2, 90, 99 }) {
        for (int band = 0; band < 80; ++band)
            EXPECT_NEAR(burst.at(frame, band), floor, 1e-5) << frame << " " << band;
    }
    // Deltas at the edges are one-sided differences of the first and last analysis frames.
    const GraniteFeatures ramp = extract(tone(4000, 0, 4000));
    for (const int band : { 3, 40 }) {
        // A row holds first bands, first deltas, second bands, second deltas, at offsets 0, 80,
        // 160 and 240.
        EXPECT_FLOAT_EQ(ramp.at(0, 80 + band), (ramp.at(0, 160 + band) - ramp.at(0, band)) / 2.0f);
        const int last = ramp.frames - 1;
        EXPECT_FLOAT_EQ(ramp.at(last, 240 + band), (ramp.at(last, 160 + band) - ramp.at(last, band)) / 2.0f);
    }
}

TEST(GraniteFeatureExtractorTest, MatchesTheFloat64Reference)
{
    const QString python = QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : QString();
    QProcess probe;
    if (!python.isEmpty()) {
        probe.start(python, { u"-c"_s, u"import numpy"_s });
        probe.waitForFinished(30000);
    }
    // The empty path is tested first, so the exit code is not asked of a probe that never started.
    if (python.isEmpty() || probe.exitCode() != 0)
        VELMORA_SKIP_OR_FAIL("python3 with numpy is missing");
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    QList<float> samples = tone(24321, 3000, 20000, 0.3f);
    for (float &sample : samples)
        sample += noise(random);

    QTemporaryDir dir;
    QFile input(dir.filePath(u"in.f32"_s));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(reinterpret_cast<const char *>(samples.constData()), samples.size() * 4);
    // Closing flushes the samples to disk before the script opens the file.
    input.close();

    // The recognizers' transform alone and spread over a pool (two runs of frames), and a length
    // whose half is no power of two.
    compute::ComputeThreadPool pool(3);
    const struct
    {
        int fftSize;
        int windowLength;
        compute::ComputeThreadPool *pool;
    } cases[] = { { 512, 400, nullptr }, { 512, 400, &pool }, { 400, 400, nullptr } };
    for (const auto &entry : cases) {
        const QString output = dir.filePath(u"out.f64"_s);
        QProcess reference;
        reference.start(python,
            { test::testsSourceDir() + u"/DudodidIDE/reference/granite_features.py"_s, input.fileName(), output,
                QString::number(entry.fftSize), QString::number(entry.windowLength) });
        ASSERT_TRUE(reference.waitForFinished(60000));
        ASSERT_EQ(reference.exitCode(), 0) << reference.readAllStandardError().toStdString();
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        const GraniteFeatures features
            = GraniteFeatureExtractor(16000, entry.fftSize, entry.windowLength)(samples, entry.pool);
        // Must hold before the loop, which indexes `expected` by the extractor's own size.
        ASSERT_EQ(size_t(bytes.size()) / 8, features.values.size()) << entry.fftSize;
        const double *expected = reinterpret_cast<const double *>(bytes.constData());
        double worst = 0;
        for (size_t i = 0; i < features.values.size(); ++i)
            worst = std::max(worst, std::abs(double(features.values[i]) - expected[i]));
        EXPECT_LT(worst, 2e-4) << entry.fftSize << (entry.pool ? " on the pool" : "");
    }
}

} // namespace
} // namespace velmora
