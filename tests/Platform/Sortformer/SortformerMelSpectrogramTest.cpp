// The diarizer's log-mel features against a float64 numpy reference.
#include "Platform/Sortformer/SortformerMelSpectrogram.h"

#include "support/NumpyReference.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::sortformer;
using namespace Qt::StringLiterals;

// Triangles on the mel scale between 0 Hz and 8 kHz, each summing to about one.
std::vector<float> triangularBank(int bands)
{
    const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::vector<float> filters(size_t(bands) * size_t(SortformerMelSpectrogram::bins), 0.0f);
    for (int b = 0; b < bands; ++b) {
        const double lo = hz(mel(8000.0) * b / (bands + 1)), mid = hz(mel(8000.0) * (b + 1) / (bands + 1)),
                     hi = hz(mel(8000.0) * (b + 2) / (bands + 1));
        for (int k = 0; k < SortformerMelSpectrogram::bins; ++k) {
            const double f = 8000.0 * k / (SortformerMelSpectrogram::bins - 1);
            const double weight = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
            filters[size_t(b) * size_t(SortformerMelSpectrogram::bins) + size_t(k)] = float(2.0 * weight / (hi - lo));
        }
    }
    return filters;
}

bool writeFloats(const QString &path, const std::vector<float> &values)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto bytes = qsizetype(values.size() * sizeof(float));
    return file.write(reinterpret_cast<const char *>(values.data()), bytes) == bytes;
}

TEST(SortformerMelSpectrogram, matchesTheNumpyReferenceIncludingSilentFramesAtTheLogFloor)
{
    // A tone and noise, then silence long enough for whole silent frames.
    std::vector<float> samples(512 + 160 * 14, 0.0f);
    uint32_t noise = 7;
    for (size_t i = 0; i + 700 < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        samples[i] = float(0.4 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 16000.0)
            + 0.05 * (double(noise >> 8) / double(1 << 24) - 0.5));
    }
    const std::vector<float> filters = triangularBank(128);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeFloats(dir.filePath(u"samples.f32"_s), samples));
    ASSERT_TRUE(writeFloats(dir.filePath(u"filters.f32"_s), filters));
    ASSERT_TRUE(test::runNumpyScript(u"Platform/Sortformer/reference/sortformer_mel_reference.py"_s,
        { dir.filePath(u"samples.f32"_s), dir.filePath(u"filters.f32"_s), u"128"_s, dir.filePath(u"mel.f64"_s) }));
    QFile out(dir.filePath(u"mel.f64"_s));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray reference = out.readAll();

    const SortformerMelSpectrogram mel(filters);
    const std::vector<float> features = mel.compute(samples);
    ASSERT_EQ(features.size(), size_t(15 * 128));
    ASSERT_EQ(reference.size(), qsizetype(features.size() * sizeof(double)));
    const auto *expected = reinterpret_cast<const double *>(reference.constData());
    double worst = 0;
    for (size_t i = 0; i < features.size(); ++i)
        worst = std::max(worst, std::abs(double(features[i]) - expected[i]));
    EXPECT_LT(worst, 1e-4);
    // The last frame is all zeros: every band sits at log(2^-24).
    EXPECT_FLOAT_EQ(features.back(), float(std::log(std::ldexp(1.0, -24))));
}

TEST(SortformerMelSpectrogram, countsWholeFramesAndRefusesABankOfAnotherShape)
{
    EXPECT_EQ(SortformerMelSpectrogram::frameCount(511), 0);
    EXPECT_EQ(SortformerMelSpectrogram::frameCount(512), 1);
    EXPECT_EQ(SortformerMelSpectrogram::frameCount(671), 1);
    EXPECT_EQ(SortformerMelSpectrogram::frameCount(18'272), 112);
    EXPECT_THROW(SortformerMelSpectrogram(std::vector<float>(128 * 256, 0.0f)), std::invalid_argument);
    std::vector<float> bad(128 * 257, 0.0f);
    bad[5] = std::nanf("");
    EXPECT_THROW(SortformerMelSpectrogram(std::move(bad)), std::invalid_argument);
}

} // namespace VELMORA_UNITY_ID
