// NeMo's log-mel settings from a config's preprocessor section, and a recording of one frame.
#include "Platform/Speech/NemoMelSpectrogram.h"

#include "Platform/Async/Errors.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// Builds a fresh object on each call, so a test can change or remove a key without touching
// another test's copy. It holds neither preemph nor mag_power nor a log_zero_guard_type, which
// leaves those to the reader's own defaults.
QJsonObject parakeetPreprocessor()
{
    return QJsonDocument::fromJson(R"({
        "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor", "sample_rate": 16000,
        "normalize": "per_feature", "window_size": 0.025, "window_stride": 0.01, "window": "hann",
        "features": 128, "n_fft": 512, "log": true, "frame_splicing": 1, "dither": 1e-05, "pad_to": 0,
        "pad_value": 0.0})")
        .object();
}

TEST(NemoMelConfig, readsNemoKeysAndItsDefaults)
{
    const NemoMelConfig config = NemoMelConfig::fromNemo(parakeetPreprocessor());
    // The section gives the window and stride in seconds and the config holds them in samples:
    // 0.025 * 16000 = 400 and 0.01 * 16000 = 160.
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.fftSize, 512);
    EXPECT_EQ(config.windowLength, 400);
    EXPECT_EQ(config.hop, 160);
    EXPECT_EQ(config.features, 128);
    // A real transform of 512 points has 512 / 2 + 1 = 257 distinct bins.
    EXPECT_EQ(config.bins(), 257);
    // This and the guard of 2^-24 have no key in the section, so they pin the defaults.
    EXPECT_DOUBLE_EQ(config.preemphasis, 0.97);
    EXPECT_DOUBLE_EQ(config.logGuard, 1.0 / (1 << 24));
    EXPECT_EQ(config.normalize, NemoMelConfig::Normalize::perFeature);

    // No n_fft: the power of two above the window; a null pre-emphasis and "NA" are none.
    QJsonObject other = parakeetPreprocessor();
    other.remove(u"n_fft"_s);
    // Null is not the same as absent: without the key the pre-emphasis is 0.97, as checked above,
    // while an explicit null turns it off.
    other.insert(u"preemph"_s, QJsonValue::Null);
    other.insert(u"normalize"_s, u"NA"_s);
    const NemoMelConfig plain = NemoMelConfig::fromNemo(other);
    EXPECT_EQ(plain.fftSize, 512);
    EXPECT_EQ(plain.preemphasis, 0.0);
    EXPECT_EQ(plain.normalize, NemoMelConfig::Normalize::none);
}

TEST(NemoMelConfig, refusesWhatItCannotFollowByName)
{
    // One changed key per case, with the exact message it must give. The numbers sit just past a
    // rule: a window of 0.04 s is 640 samples against 512 points, a stride of 0.01003 s is 160.48
    // samples, and 500 lies between the powers 256 and 512. The sample rate is refused for being a
    // string, although its digits are a valid rate.
    const struct
    {
        const char *key;
        QJsonValue value;
        QString text;
    } cases[] = {
        { "normalize", u"all_features"_s, u"preprocessor.normalize is not \"per_feature\" or \"NA\""_s },
        { "window", u"hamming"_s, u"preprocessor.window is not \"hann\""_s },
        { "n_fft", 500, u"preprocessor.n_fft is not a power of two up to 65536"_s },
        { "window_size", 0.04, u"preprocessor.window_size is longer than n_fft"_s },
        { "window_stride", 0.01003, u"preprocessor.window_stride is no whole number of samples"_s },
        { "mag_power", 1.0, u"preprocessor.mag_power is not 2"_s },
        { "pad_to", 16, u"preprocessor.pad_to is not 0"_s },
        { "frame_splicing", 3, u"preprocessor.frame_splicing is not 1"_s },
        { "log_zero_guard_type", u"clamp"_s, u"preprocessor.log_zero_guard_type is not \"add\""_s },
        { "features", 0, u"preprocessor.features is not a count from 1 to 4096"_s },
        { "sample_rate", u"16000"_s, u"preprocessor.sample_rate is not a rate from 1000 to 192000"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        QJsonObject section = parakeetPreprocessor();
        // Replaces the key where the section has it and adds it where it does not, as with
        // mag_power. The rest stays acceptable, so the message can only be about this key.
        section.insert(QString::fromUtf8(c.key), c.value);
        try {
            NemoMelConfig::fromNemo(section);
            // Reached when nothing was thrown. It records the failure without ending the test, so
            // the later cases still run.
            ADD_FAILURE() << "read";
        } catch (const Error &error) {
            EXPECT_EQ(error.message(), c.text);
        }
    }
}

// Shorter than a hop: no frame; up to two hops: one, which the normalisation over one frame
// leaves at zero.
TEST(NemoMelSpectrogram, aRecordingOfOneFrameNormalisesToZero)
{
    NemoMelConfig config;
    config.features = 4;
    // One flat table of features * bins weights, here 4 * 257 = 1028. The size follows from the
    // config, so the features have to be set first.
    std::vector<float> filters(size_t(config.features) * size_t(config.bins()), 0.01f);
    const NemoMelSpectrogram mel(config, filters);
    EXPECT_EQ(mel.utteranceFrames(100), 0);
    EXPECT_TRUE(mel.compute(std::vector<float>(100, 0.25f)).empty());
    const std::vector<float> samples(300, 0.25f);
    EXPECT_EQ(mel.utteranceFrames(samples.size()), 1);
    // The mean of a single frame is the frame itself, so the difference is 0. Dividing by n - 1 =
    // 0 would give NaN, which equals nothing and would fail this comparison.
    EXPECT_EQ(mel.compute(samples), std::vector<float>(4, 0.0f));
    config.normalize = NemoMelConfig::Normalize::none;
    // The logarithm of the guard alone is about -16.6, so a value above -10 shows that the
    // signal's energy reached the band.
    for (const float value : NemoMelSpectrogram(config, filters).compute(samples))
        EXPECT_GT(value, -10.0f);
    // Ten weights cannot fill the 4 * 257 table, and the constructor refuses them before anything
    // is computed.
    EXPECT_THROW(NemoMelSpectrogram(config, std::vector<float>(10, 0.0f)), std::invalid_argument);
}

// One valid frame per hop; the centred framing's one more, past the last hop, is neither returned
// nor counted in the mean and deviation: the frames returned have each bin at mean 0 and
// deviation 1, and equal the unnormalised frames normalised over themselves.
TEST(NemoMelSpectrogram, normalisesOverTheValidFramesAlone)
{
    NemoMelConfig config;
    config.features = 3;
    std::vector<float> filters(size_t(config.features) * size_t(config.bins()));
    // Repeatable weights from 0 to 12/64 that differ from band to band, so mixing up two bands
    // would show in the results.
    for (size_t i = 0; i < filters.size(); ++i)
        filters[i] = float((i * 7919) % 13) / 64.0f;
    const NemoMelSpectrogram mel(config, filters);
    NemoMelConfig plainConfig = config;
    plainConfig.normalize = NemoMelConfig::Normalize::none;
    // Differs from the first one in normalisation alone, so its output serves as the raw values to
    // normalise by hand below.
    const NemoMelSpectrogram plain(plainConfig, filters);
    // These give 2, 2, 3, 10 and 25 frames: 479 is one sample short of a third hop and 480
    // completes it. None gives fewer than two, since the deviation below divides by frames - 1.
    for (const int count : { 320, 479, 480, 1601, 4000 }) {
        SCOPED_TRACE(count);
        // A rising tone: its last frames differ from the mean the most.
        std::vector<float> samples(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            samples[size_t(i)] = float(0.4 * std::sin(0.002 * double(i) * double(i)));
        const int frames = count / 160;
        EXPECT_EQ(mel.utteranceFrames(samples.size()), frames);
        const std::vector<float> normalised = mel.compute(samples), raw = plain.compute(samples);
        // Fatal on a mismatch, because the loops below index both vectors up to frames * 3. Values
        // lie frame by frame, with band b of frame f at f * 3 + b.
        ASSERT_EQ(normalised.size(), size_t(frames) * 3);
        ASSERT_EQ(raw.size(), normalised.size());
        for (int band = 0; band < 3; ++band) {
            double sum = 0, squares = 0;
            for (int frame = 0; frame < frames; ++frame)
                sum += raw[size_t(frame * 3 + band)];
            const double mean = sum / frames;
            for (int frame = 0; frame < frames; ++frame)
                squares += std::pow(raw[size_t(frame * 3 + band)] - mean, 2);
            // The sample deviation, over n - 1, with 1e-5 added after the root so that a band that
            // never changes is not divided by zero.
            const double deviation = std::sqrt(squares / (frames - 1)) + 1e-5;
            for (int frame = 0; frame < frames; ++frame)
                EXPECT_NEAR(
                    normalised[size_t(frame * 3 + band)], (raw[size_t(frame * 3 + band)] - mean) / deviation, 2e-5)
                    << "band " << band << " frame " << frame;
        }
    }
}

} // namespace VELMORA_UNITY_ID
