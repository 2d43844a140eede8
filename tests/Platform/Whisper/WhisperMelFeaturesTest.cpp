/*
 * Checks the log-mel features against three yardsticks: the model's own filter bank, a Python
 * reference run as a separate process, and the padding rules of a window. Pure tones are
 * synthesized at 16 kHz, turned into features with the filters of the micro model, and read back
 * by band and frame. The reference test hands its samples over and takes the result back through
 * scratch files of raw floats.
 */
#include "WhisperTestModels.h"

#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModelFile.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

std::vector<float> tone(double hz, double seconds, double amplitude = 0.5)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / 16000.0));
    return samples;
}

// The band whose filter weighs the tone's FFT bin most.
int bandOf(const WhisperModelFile &file, double hz)
{
    // Bins lie 40 Hz apart, as 201 bins span 0 to 8000 Hz: 1000 Hz is bin 25 and 6000 Hz is bin
    // 150. The filters are stored band after band, 201 weights each, hence the index m * 201 +
    // bin.
    const int bin = int(std::lround(hz / 40.0));
    int best = 0;
    for (int m = 1; m < file.hyperparameters().melBins; ++m) {
        if (file.melFilters()[size_t(m) * 201 + size_t(bin)] > file.melFilters()[size_t(best) * 201 + size_t(bin)])
            best = m;
    }
    return best;
}

int loudestBand(const WhisperMelFeatures &mel, int frame)
{
    int best = 0;
    for (int m = 1; m < mel.melBins(); ++m) {
        if (mel.at(m, frame) > mel.at(best, frame))
            best = m;
    }
    return best;
}

} // namespace

TEST(WhisperMelFeatures, PureTonesLandInTheirMelBands)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    int previous = -1;
    for (const double hz : { 320.0, 1000.0, 3000.0, 6000.0 }) {
        const auto samples = tone(hz, 2.0);
        const auto mel = WhisperMelFeatures::compute(samples.data(), samples.size(), file->melFilters(), 80);
        // The features cover the samples plus 480000 more, 30 seconds of padding, at 160 samples a
        // frame: 512000 / 160 = 3200 frames, of which 32000 / 160 = 200 hold content.
        EXPECT_EQ(mel.frames(), (32000 + 480000) / 160);
        EXPECT_EQ(mel.contentFrames(), 200);
        const int band = bandOf(*file, hz);
        // The tones go up in pitch, so their bands must too; two tones sharing a band would fail
        // here.
        EXPECT_GT(band, previous);
        previous = band;
        for (const int frame : { 10, 100, 190 })
            EXPECT_EQ(loudestBand(mel, frame), band) << hz << " Hz at frame " << frame;
        // After the tone the silence sits at the floor: 8 below the maximum, scaled.
        EXPECT_LT(mel.at(band, 400), mel.at(band, 100) - 1.5f);
    }
}

TEST(WhisperMelFeatures, MatchesTheNumpyReferenceWithAndWithoutThreads)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    std::vector<float> samples = tone(440.0, 3.3, 0.3);
    uint32_t noise = 1;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Unsigned arithmetic wraps, so the fixed seed gives the same noise on every run. The
        // upper 24 bits, less 2^23 and divided by 2^23, lie in [-1, 1), which the last factor
        // scales to at most 0.05.
        noise = noise * 1664525u + 1013904223u;
        samples[i] += float(int32_t(noise >> 8) - (1 << 23)) / float(1 << 23) * 0.05f;
    }
    const QString input = test::whisperScratchPath(u"mel-in.f32"_s);
    const QString output = test::whisperScratchPath(u"mel-out.f32"_s);
    QFile in(input);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly | QIODevice::Truncate));
    in.write(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    // Closing flushes the samples to disk before the reference process reads them.
    in.close();
    ASSERT_TRUE(test::runReference(u"whisper_reference.py"_s, { u"mel"_s, test::microModelPath(), input, output }));
    QFile out(output);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray reference = out.readAll();

    compute::ComputeThreadPool pool(3);
    for (compute::ComputeThreadPool *usedPool : { static_cast<compute::ComputeThreadPool *>(nullptr), &pool }) {
        const auto mel = WhisperMelFeatures::compute(samples.data(), samples.size(), file->melFilters(), 80, usedPool);
        // The reference is 4-byte floats, band after band. A size that differs has to stop the
        // test here, before the loops index into it.
        ASSERT_EQ(reference.size(), qsizetype(mel.melBins()) * mel.frames() * 4);
        const auto *expected = reinterpret_cast<const float *>(reference.constData());
        float worst = 0.0f;
        for (int m = 0; m < mel.melBins(); ++m) {
            for (int f = 0; f < mel.frames(); ++f)
                worst
                    = std::max(worst, std::abs(mel.at(m, f) - expected[size_t(m) * size_t(mel.frames()) + size_t(f)]));
        }
        EXPECT_LT(worst, 1e-4f);
    }
}

TEST(WhisperMelFeatures, WindowsPastTheEndArePaddedWithZeros)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    const auto samples = tone(1000.0, 1.0);
    const auto mel = WhisperMelFeatures::compute(samples.data(), samples.size(), file->melFilters(), 80);
    // The window starts 10 frames before the end, so in each band's row of 3000 the indices 0 to 9
    // are real frames and 10 onwards is padding.
    const auto window = mel.window(mel.frames() - 10, 3000);
    ASSERT_EQ(window.size(), size_t(80 * 3000));
    EXPECT_EQ(window[9], mel.at(0, mel.frames() - 1));
    EXPECT_EQ(window[10], 0.0f);
    EXPECT_EQ(window[size_t(79) * 3000 + 2999], 0.0f);
}

} // namespace VELMORA_UNITY_ID
