#include "DudodidIDE/GraniteEncoder.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteModelLoader.h"

#include "support/RequiredPeers.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

constexpr int layers = 4, hidden = 64, heads = 2, headDim = 32, inner = 96, vocabulary = 64, context = 4, positions = 4;

// A micro checkpoint with random f16 weights from a fixed seed.
QString writeMicroCheckpoint(const QString &folder, int kernel, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> positive(0.5f, 1.5f);
    QJsonObject header;
    QByteArray data;
    const auto add
        = [&](const QString &name, QList<qint64> shape, float spread, float centre = 0, bool variance = false) {
              qint64 count = 1;
              QJsonArray dimensions;
              for (const qint64 dimension : shape) {
                  count *= dimension;
                  dimensions.append(dimension);
              }
              const qint64 begin = data.size();
              for (qint64 i = 0; i < count; ++i) {
                  const float value = variance ? positive(random) : centre + spread * normal(random);
                  const std::uint16_t bits = std::bit_cast<std::uint16_t>(_Float16(value));
                  data.append(reinterpret_cast<const char *>(&bits), 2);
              }
              header.insert(name,
                  QJsonObject { { u"dtype"_s, u"F16"_s }, { u"shape"_s, dimensions },
                      { u"data_offsets"_s, QJsonArray { begin, qint64(data.size()) } } });
          };
    const auto linear = [&](const QString &module, qint64 rows, qint64 columns, bool bias) {
        add(module + u".weight"_s, { rows, columns }, 1.0f / std::sqrt(float(columns)));
        if (bias)
            add(module + u".bias"_s, { rows }, 0.05f);
    };
    const qint64 c = hidden * 2;
    linear(u"encoder.input_linear"_s, hidden, 320, true);
    linear(u"encoder.out"_s, vocabulary, hidden, true);
    linear(u"encoder.out_mid"_s, hidden, vocabulary, true);
    for (int layer = 0; layer < layers; ++layer) {
        const QString p = u"encoder.layers.%1."_s.arg(layer);
        for (const QString &norm :
            { u"norm_feed_forward1"_s, u"norm_self_att"_s, u"norm_conv"_s, u"norm_feed_forward2"_s, u"norm_out"_s }) {
            add(p + norm + u".weight"_s, { hidden }, 0.1f, 1.0f);
            add(p + norm + u".bias"_s, { hidden }, 0.1f);
        }
        for (const QString &ff : { u"feed_forward1"_s, u"feed_forward2"_s }) {
            linear(p + ff + u".linear1"_s, inner, hidden, true);
            linear(p + ff + u".linear2"_s, hidden, inner, true);
        }
        for (const QString &projection : { u"q_proj"_s, u"k_proj"_s, u"v_proj"_s })
            linear(p + u"self_attn."_s + projection, heads * headDim, hidden, false);
        linear(p + u"self_attn.o_proj"_s, hidden, heads * headDim, true);
        add(p + u"self_attn.rel_pos_emb.weight"_s, { 2 * positions + 1, headDim }, 0.3f);
        linear(p + u"conv.pointwise_lin1"_s, 2 * c, hidden, true);
        add(p + u"conv.depthwise_conv.weight"_s, { c, kernel, 1 }, 0.4f);
        add(p + u"conv.norm.weight"_s, { c }, 0.1f, 1.0f);
        add(p + u"conv.norm.bias"_s, { c }, 0.1f);
        add(p + u"conv.norm.running_mean"_s, { c }, 0.1f);
        add(p + u"conv.norm.running_var"_s, { c }, 0, 0, true);
        linear(p + u"conv.pointwise_lin2"_s, hidden, c, true);
    }
    QDir().mkpath(folder);
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    QByteArray file(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), file.data());
    QFile weights(folder + u"/model.safetensors"_s);
    EXPECT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.write(file + json + data);
    QFile config(folder + u"/config.json"_s);
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(
        QJsonObject { { u"vocab_size"_s, vocabulary },
            { u"encoder_config"_s,
                QJsonObject { { u"hidden_size"_s, hidden }, { u"num_hidden_layers"_s, layers },
                    { u"intermediate_size"_s, inner }, { u"num_attention_heads"_s, heads }, { u"head_dim"_s, headDim },
                    { u"context_size"_s, context }, { u"conv_expansion_factor"_s, 2 },
                    { u"conv_kernel_size"_s, kernel }, { u"subsample_layers"_s, QJsonArray { 0, 1 } },
                    { u"max_position_embeddings"_s, positions } } } })
                     .toJson());
    return folder;
}

TEST(GraniteEncoderTest, LogitsMatchTheFloat64Reference)
{
    QProcess probe;
    probe.start(u"/usr/bin/python3"_s, { u"-c"_s, u"import numpy"_s });
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        VELMORA_SKIP_OR_FAIL("python3 with numpy is missing");
    QTemporaryDir dir;
    // 37 frames: odd counts at both subsampling layers and a short last attention block.
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    GraniteFeatures features { 37, 320, std::vector<float>(37 * 320) };
    for (float &value : features.values)
        value = normal(random);
    QFile input(dir.filePath(u"features.f32"_s));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(reinterpret_cast<const char *>(features.values.data()), qint64(features.values.size() * 4));
    input.close();

    for (const int kernel : { 3, 4 }) {
        const QString folder = writeMicroCheckpoint(dir.filePath(u"k%1"_s.arg(kernel)), kernel, 100 + kernel);
        const GraniteEncoder encoder(GraniteModelLoader::load(folder));
        for (const auto &[precision, tolerance] :
            { std::pair { GraniteActivationPrecision::baseline, 2e-4 }, { GraniteActivationPrecision::fp16, 2e-2 } }) {
            const QString output = dir.filePath(u"logits.f64"_s);
            QProcess reference;
            reference.start(u"/usr/bin/python3"_s,
                { test::testsSourceDir() + u"/DudodidIDE/reference/granite_encoder.py"_s, folder, input.fileName(),
                    output, rawValue(precision) });
            ASSERT_TRUE(reference.waitForFinished(120000));
            ASSERT_EQ(reference.exitCode(), 0) << reference.readAllStandardError().toStdString();
            QFile file(output);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QStringList stages;
            const GraniteEncoder::States logits = encoder.forward(features, precision, nullptr,
                [&](const QString &stage, const GraniteEncoder::States &) { stages.append(stage); });
            EXPECT_EQ(logits.frames, 9); // 37 → 18 → 9
            EXPECT_EQ(logits.width, vocabulary);
            ASSERT_EQ(size_t(bytes.size()) / 8, logits.values.size());
            const double *expected = reinterpret_cast<const double *>(bytes.constData());
            double worst = 0;
            for (size_t i = 0; i < logits.values.size(); ++i)
                worst = std::max(worst, std::abs(double(logits.values[i]) - expected[i]));
            EXPECT_LT(worst, tolerance) << "kernel " << kernel << " " << rawValue(precision).toStdString();
            EXPECT_EQ(stages,
                (QStringList { u"encoder.input_projection"_s, u"encoder.layer.0"_s, u"encoder.layer.1"_s,
                    u"encoder.middle_logits"_s, u"encoder.middle_conditioned"_s, u"encoder.layer.2"_s,
                    u"encoder.layer.3"_s, u"encoder.final_logits"_s }));
        }
    }
}

TEST(GraniteEncoderTest, GreedyIDsTakeTheFirstMaximum)
{
    const GraniteEncoder::States logits { 2, 3, { 0.1f, 0.9f, 0.9f, 2.0f, -1.0f, 0.0f } };
    EXPECT_EQ(GraniteEncoder::greedyFrameIDs(logits), (std::vector<int> { 1, 0 }));
}

} // namespace
} // namespace velmora
