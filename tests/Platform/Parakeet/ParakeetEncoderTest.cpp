// The Parakeet encoder on a random micro model in the runtime folder's layout, every stage against
// a float64 numpy reference written from the network's definition: the normalised log-mel, the ×8
// subsampling, each conformer layer.
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/NemoMelSpectrogram.h"
#include "Platform/Speech/SafetensorsFile.h"

#include "support/NumpyReference.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <numbers>
#include <random>
#include <string>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

const QString referenceFolder = u"Platform/Parakeet/reference/"_s;

// A tone sweeping up, over noise: every mel bin has energy in every frame.
std::vector<float> speechLike(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(static_cast<size_t>(count));
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        phase += 2.0 * std::numbers::pi * (200.0 + 3000.0 * i / count) / 16000.0;
        samples[size_t(i)] = float(0.3 * std::sin(phase)) + noise(random);
    }
    return samples;
}

std::vector<double> readDoubles(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<double> values(size_t(bytes.size()) / sizeof(double));
    std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(double));
    return values;
}

// The largest difference relative to the largest reference value (at least 1).
double relativeError(const float *values, const std::vector<double> &expected)
{
    double worst = 0, largest = 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::abs(double(values[i]) - expected[i]));
        largest = std::max(largest, std::abs(expected[i]));
    }
    return worst / largest;
}

// The runtime's pieces as a model folder gives them.
struct Encoder
{
    explicit Encoder(const QString &folder, compute::ComputeThreadPool *pool)
    {
        QFile file(folder + u"/config.json"_s);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
        const auto weights = SafetensorsFile::open(folder + u"/model.safetensors"_s);
        const NemoMelConfig melConfig = NemoMelConfig::fromNemo(config.value(u"preprocessor"_s).toObject());
        mel = std::make_unique<NemoMelSpectrogram>(
            melConfig, NemoMelSpectrogram::readFilters(CheckpointReader(weights->path(), *weights), melConfig));
        encoder = std::make_unique<FastConformer>(
            weights, FastConformerConfig::fromNemo(config.value(u"encoder"_s).toObject()), u"encoder."_s, pool);
    }
    std::unique_ptr<NemoMelSpectrogram> mel;
    std::unique_ptr<FastConformer> encoder;
};

struct Case
{
    const char *name;
    const char *settings; // over the micro model's defaults
    int samples, threads;
    bool packed;
};

// f32 against float64: every stage within 2e-4 of the reference, relative to its largest value
// (the features, about unit spread, within 1e-4 absolute). The 8-bit model runs its own dequantized
// values to the same bound, and stays within 5e-2 of the f32 model it was packed from.
TEST(ParakeetEncoderReference, everyStageMatchesTheFloat64Reference)
{
    const Case cases[] = {
        { "no biases, scaled input", "{}", 16000, 1, false },
        { "biases, unscaled input", R"({"use_bias": true, "xscaling": false})", 20800, 3, false },
        // Over 64 frames: products in several row blocks, attention in several blocks of queries.
        { "several blocks", R"({"d_model": 96, "n_heads": 6, "n_layers": 3})", 84000, 4, false },
        { "8-bit matrices", "{}", 16000, 2, true },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = dir.filePath(QString::fromUtf8(c.name).replace(u' ', u'-'));
        const QString folder = base + u"/model"_s, twin = base + u"/f32"_s;
        const std::vector<float> samples = speechLike(c.samples, 5);
        const QString samplesPath = base + u"/samples.f32"_s;
        ASSERT_TRUE(QDir().mkpath(base + u"/stages"_s) && QDir().mkpath(base + u"/twin"_s));
        {
            QFile file(samplesPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(float)));
        }
        const QString settings = QString::fromUtf8(c.settings);
        ASSERT_TRUE(test::runNumpyScript(referenceFolder + u"write_micro_parakeet.py"_s,
            { folder, u"7"_s, settings, c.packed ? u"q8_0"_s : u"f32"_s }));
        ASSERT_TRUE(test::runNumpyScript(
            referenceFolder + u"parakeet_encoder.py"_s, { folder, samplesPath, base + u"/stages"_s }));
        if (c.packed) {
            ASSERT_TRUE(
                test::runNumpyScript(referenceFolder + u"write_micro_parakeet.py"_s, { twin, u"7"_s, settings }));
            ASSERT_TRUE(test::runNumpyScript(
                referenceFolder + u"parakeet_encoder.py"_s, { twin, samplesPath, base + u"/twin"_s }));
        }

        compute::ComputeThreadPool pool(c.threads);
        const Encoder model(folder, &pool);
        if (c.packed)
            EXPECT_EQ(model.encoder->weights().layers[0].feedForward1In.weight.storage,
                compute::kernels::Storage::Q8_0Panels);

        const std::vector<float> features = model.mel->compute(samples);
        const int melFrames = model.mel->utteranceFrames(samples.size());
        ASSERT_EQ(melFrames, c.samples / 160);
        const std::vector<double> expectedFeatures = readDoubles(base + u"/stages/features.f64"_s);
        ASSERT_EQ(expectedFeatures.size(), features.size());
        double worstFeature = 0;
        for (size_t i = 0; i < features.size(); ++i)
            worstFeature = std::max(worstFeature, std::abs(double(features[i]) - expectedFeatures[i]));
        EXPECT_LT(worstFeature, 1e-4);

        std::vector<std::string> stages;
        const std::vector<float> output = model.encoder->run(
            features, melFrames, [&](const char *stage, int frames, int width, const float *values) {
                stages.emplace_back(stage);
                const std::vector<double> expected
                    = readDoubles(base + u"/stages/"_s + QString::fromUtf8(stage) + u".f64"_s);
                ASSERT_EQ(expected.size(), size_t(frames) * size_t(width)) << stage;
                EXPECT_LT(relativeError(values, expected), 2e-4) << stage;
                if (c.packed) {
                    const std::vector<double> unpacked
                        = readDoubles(base + u"/twin/"_s + QString::fromUtf8(stage) + u".f64"_s);
                    ASSERT_EQ(unpacked.size(), expected.size()) << stage;
                    EXPECT_LT(relativeError(values, unpacked), 5e-2) << stage;
                }
            });
        const int layers = model.encoder->config().layers;
        std::vector<std::string> expectedStages { "pre_encode" };
        for (int layer = 0; layer < layers; ++layer)
            expectedStages.push_back("conformer." + std::to_string(layer));
        EXPECT_EQ(stages, expectedStages);
        const int frames = FastConformerConfig::subsampledFrames(melFrames);
        ASSERT_EQ(output.size(), size_t(frames) * size_t(model.encoder->config().dModel));
        const std::vector<double> last
            = readDoubles(base + u"/stages/conformer."_s + QString::number(layers - 1) + u".f64"_s);
        EXPECT_LT(relativeError(output.data(), last), 2e-4);
        // Without the audit the same values, and the kept buffers change nothing on a second call.
        EXPECT_EQ(model.encoder->run(features, melFrames), output);
        if (!c.packed)
            continue;
        // With 8-bit activations the layers' matrices are held as 8-bit rows alone, every stage
        // stays near the reference, and back on f32 the encoder gives the values it gave before.
        model.encoder->setEightBitActivations(true);
        const LinearLayer &query = model.encoder->weights().layers[0].query;
        EXPECT_TRUE(query.eightBit);
        EXPECT_FALSE(query.owned);
        EXPECT_EQ(query.weight.storage, compute::kernels::Storage::Q8_0);
        const std::vector<float> coded = model.encoder->run(
            features, melFrames, [&](const char *stage, int frames, int width, const float *values) {
                const std::vector<double> expected
                    = readDoubles(base + u"/stages/"_s + QString::fromUtf8(stage) + u".f64"_s);
                ASSERT_EQ(expected.size(), size_t(frames) * size_t(width)) << stage;
                const double error = relativeError(values, expected);
                std::cout << "[ 8-bit ] " << stage << " within " << error << "\n";
                EXPECT_LT(error, 5e-2) << stage;
            });
        EXPECT_NE(coded, output) << "the 8-bit road was not taken";
        model.encoder->setEightBitActivations(false);
        EXPECT_FALSE(query.eightBit);
        EXPECT_EQ(query.weight.storage, compute::kernels::Storage::Q8_0Panels);
        EXPECT_EQ(model.encoder->run(features, melFrames), output);
    }
}

} // namespace VELMORA_UNITY_ID
