#include "DudodidIDE/GraniteModelLoader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Shape = QList<qint64>;

struct Stored
{
    QString dtype;
    Shape shape;
    char fill = '\x01'; // every byte of the data
};

// The micro encoder: 2 layers, H 32, one head of 32, I 64, C 64, K 3, P 2, V 32.
const char *microConfig = R"({"vocab_size":32,"encoder_config":{"hidden_size":32,"num_hidden_layers":2,
    "intermediate_size":64,"num_attention_heads":1,"head_dim":32,"context_size":2,"conv_expansion_factor":2,
    "conv_kernel_size":3,"subsample_layers":[0],"max_position_embeddings":2}})";

QMap<QString, Stored> microTensors(int bits = 0, int group = 0)
{
    QMap<QString, Stored> tensors;
    const auto matrix = [&](const QString &module, qint64 rows, qint64 columns, bool bias) {
        if (bits) {
            tensors.insert(module + u".weight"_s, { u"U32"_s, { rows, columns * bits / 32 } });
            tensors.insert(module + u".scales"_s, { u"F16"_s, { rows, columns / group } });
            tensors.insert(module + u".biases"_s, { u"F16"_s, { rows, columns / group } });
        } else {
            tensors.insert(module + u".weight"_s, { u"F16"_s, { rows, columns } });
        }
        if (bias)
            tensors.insert(module + u".bias"_s, { u"F32"_s, { rows } });
    };
    matrix(u"encoder.input_linear"_s, 32, 320, true);
    matrix(u"encoder.out"_s, 32, 32, true);
    matrix(u"encoder.out_mid"_s, 32, 32, true);
    for (int layer = 0; layer < 2; ++layer) {
        const QString p = u"encoder.layers.%1."_s.arg(layer);
        for (const QString &norm :
            { u"norm_feed_forward1"_s, u"norm_self_att"_s, u"norm_conv"_s, u"norm_feed_forward2"_s, u"norm_out"_s }) {
            tensors.insert(p + norm + u".weight"_s, { u"F16"_s, { 32 } });
            tensors.insert(p + norm + u".bias"_s, { u"F16"_s, { 32 } });
        }
        for (const QString &ff : { u"feed_forward1"_s, u"feed_forward2"_s }) {
            matrix(p + ff + u".linear1"_s, 64, 32, true);
            matrix(p + ff + u".linear2"_s, 32, 64, true);
        }
        for (const QString &projection : { u"q_proj"_s, u"k_proj"_s, u"v_proj"_s })
            matrix(p + u"self_attn."_s + projection, 32, 32, false);
        matrix(p + u"self_attn.o_proj"_s, 32, 32, true);
        matrix(p + u"self_attn.rel_pos_emb"_s, 5, 32, false);
        matrix(p + u"conv.pointwise_lin1"_s, 128, 32, true);
        // Stored channel-first, as the original checkpoints do.
        tensors.insert(p + u"conv.depthwise_conv.weight"_s, { u"F16"_s, { 64, 1, 3 } });
        for (const QString &statistic : { u"weight"_s, u"bias"_s, u"running_mean"_s, u"running_var"_s })
            tensors.insert(p + u"conv.norm."_s + statistic, { u"F32"_s, { 64 } });
        tensors.insert(p + u"conv.norm.num_batches_tracked"_s, { u"I64"_s, {} });
        matrix(p + u"conv.pointwise_lin2"_s, 32, 64, true);
    }
    return tensors;
}

int sizeOf(const QString &dtype)
{
    return SafetensorsFile::elementSize(dtype);
}

// A safetensors file with the tensors laid out in order; `edit` may change the header first.
QByteArray safetensors(const QMap<QString, Stored> &tensors, const std::function<void(QJsonObject &)> &edit = {})
{
    QJsonObject header;
    qint64 offset = 0;
    QByteArray data;
    for (auto tensor = tensors.cbegin(); tensor != tensors.cend(); ++tensor) {
        qint64 bytes = sizeOf(tensor->dtype);
        QJsonArray shape;
        for (const qint64 dimension : tensor->shape) {
            bytes *= dimension;
            shape.append(dimension);
        }
        header.insert(tensor.key(),
            QJsonObject { { u"dtype"_s, tensor->dtype }, { u"shape"_s, shape },
                { u"data_offsets"_s, QJsonArray { offset, offset + bytes } } });
        offset += bytes;
        data.append(QByteArray(bytes, tensor->fill));
    }
    header.insert(u"__metadata__"_s, QJsonObject { { u"format"_s, u"mlx"_s } });
    if (edit)
        edit(header);
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    QByteArray file(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), file.data());
    return file + json + data;
}

class GraniteModelLoaderTest : public ::testing::Test
{
protected:
    QString write(const QByteArray &config, const QByteArray &weights)
    {
        const QString folder = m_dir.filePath(QString::number(++m_count));
        QDir().mkpath(folder);
        for (const auto &[name, bytes] :
            { std::pair { u"config.json"_s, config }, { u"model.safetensors"_s, weights } }) {
            if (bytes.isNull())
                continue;
            QFile file(folder + u"/"_s + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        return folder;
    }

    // The unsupported-configuration message the load fails with, or "" when it loads.
    QString failure(const QByteArray &config, const QByteArray &weights)
    {
        try {
            GraniteModelLoader::load(write(config, weights));
            return {};
        } catch (const GraniteRecognizerError &error) {
            return *error.technicalDetails();
        }
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(GraniteModelLoaderTest, MicroCheckpointLoadsWithItsRewrites)
{
    const GraniteModelArtifact artifact = GraniteModelLoader::load(write(microConfig, safetensors(microTensors())));
    EXPECT_EQ(artifact.configuration.hiddenSize, 32);
    EXPECT_FALSE(artifact.weights.contains(u"encoder.layers.0.conv.norm.num_batches_tracked"_s));
    EXPECT_EQ(artifact.tensorCount, microTensors().size() - 2);
    EXPECT_EQ(artifact.weights.value(u"encoder.layers.1.conv.depthwise_conv.weight"_s).shape, (Shape { 64, 3, 1 }));
    const TensorView bias = artifact.weights.value(u"encoder.out.bias"_s);
    EXPECT_EQ(bias.byteCount, 32 * 4);
    EXPECT_EQ(std::to_integer<int>(bias.data[0]), 1);
    EXPECT_EQ(artifact.weightsPath(), artifact.directory + u"/model.safetensors"_s);

    const GraniteModelArtifact packed = GraniteModelLoader::load(write(
        QByteArray(microConfig)
            .replace("{\"vocab_size\"", R"({"quantization":{"group_size":32,"bits":8,"mode":"affine"},"vocab_size")"),
        safetensors(microTensors(8, 32))));
    EXPECT_EQ(packed.weights.value(u"encoder.out.weight"_s).shape, (Shape { 32, 8 }));
}

TEST_F(GraniteModelLoaderTest, MissingFilesMakeAnInvalidModel)
{
    for (const auto &[config, weights] :
        { std::pair { QByteArray(microConfig), QByteArray() }, { QByteArray(), safetensors(microTensors()) } }) {
        const QString folder = write(config, weights);
        try {
            GraniteModelLoader::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const GraniteRecognizerError &error) {
            EXPECT_EQ(error.kind(), GraniteRecognizerError::Kind::invalidModel);
            EXPECT_EQ(error.technicalDetails(), u"model_directory="_s + folder);
        }
    }
}

TEST_F(GraniteModelLoaderTest, UnreadableFilesAreWrappedWithTheFolder)
{
    const auto expectWrapped = [&](const QByteArray &config, const QByteArray &weights, const QString &why) {
        const QString folder = write(config, weights);
        try {
            GraniteModelLoader::load(folder);
            ADD_FAILURE() << "loaded: " << why.toStdString();
        } catch (const GraniteOperationError &error) {
            EXPECT_EQ(error.diagnosticCode(), u"GMLX-RUNTIME-003"_s) << why.toStdString();
            EXPECT_TRUE(error.technicalDetails()->startsWith(
                u"operation=Speech model loading; underlying=directory="_s + folder + u"; error="_s))
                << error.technicalDetails()->toStdString();
            EXPECT_TRUE(error.technicalDetails()->contains(why)) << error.technicalDetails()->toStdString();
        }
    };
    const QByteArray good = safetensors(microTensors());
    expectWrapped("{not json", good, u"not JSON"_s);
    expectWrapped(R"({"vocab_size":"big"})", good, u"vocab_size"_s);
    expectWrapped(microConfig, good.left(5), u"shorter than"_s);
    QByteArray longHeader = good;
    qToLittleEndian<quint64>(quint64(good.size()), longHeader.data());
    expectWrapped(microConfig, longHeader, u"exceeds the file"_s);
    expectWrapped(microConfig, good.chopped(1), u"outside the data"_s);
    const auto edited = [&](const QString &name, const QString &key, const QJsonValue &value) {
        return safetensors(microTensors(), [&](QJsonObject &header) {
            QJsonObject entry = header.value(name).toObject();
            entry.insert(key, value);
            header.insert(name, entry);
        });
    };
    expectWrapped(microConfig, edited(u"encoder.out.bias"_s, u"dtype"_s, u"F8_E4M3"_s), u"unknown dtype"_s);
    expectWrapped(microConfig, edited(u"encoder.out.bias"_s, u"shape"_s, QJsonArray { 33 }), u"holds 128 bytes"_s);
    expectWrapped(microConfig, edited(u"encoder.out.bias"_s, u"data_offsets"_s, QJsonArray { 0, 128 }), u"overlap"_s);
    expectWrapped(microConfig, edited(u"encoder.out.bias"_s, u"shape"_s, QJsonArray { 1LL << 40, 1LL << 40 }),
        u"larger than the file"_s);
}

TEST_F(GraniteModelLoaderTest, TensorTableIsCheckedWhole)
{
    QMap<QString, Stored> lacking = microTensors();
    lacking.remove(u"encoder.out.bias"_s);
    lacking.remove(u"encoder.input_linear.weight"_s);
    EXPECT_EQ(failure(microConfig, safetensors(lacking)),
        u"Converted Granite artifact is missing tensors: encoder.input_linear.weight, encoder.out.bias"_s);

    QMap<QString, Stored> noLayerNorm = microTensors();
    noLayerNorm.remove(u"encoder.layers.1.norm_out.bias"_s);
    EXPECT_EQ(failure(microConfig, safetensors(noLayerNorm)),
        u"Checkpoint is missing tensor encoder.layers.1.norm_out.bias."_s);

    QMap<QString, Stored> extra = microTensors();
    extra.insert(u"encoder.layers.5.norm_out.bias"_s, { u"F16"_s, { 32 } });
    EXPECT_EQ(failure(microConfig, safetensors(extra)),
        u"Checkpoint holds tensors the encoder does not have: encoder.layers.5.norm_out.bias."_s);

    QMap<QString, Stored> wrongVocabulary = microTensors();
    wrongVocabulary[u"encoder.out.weight"_s].shape = { 31, 32 };
    EXPECT_EQ(failure(microConfig, safetensors(wrongVocabulary)),
        u"Tensor encoder.out.weight has shape [31, 32], expected [32, 32]."_s);

    QMap<QString, Stored> integerWeights = microTensors();
    integerWeights[u"encoder.out.weight"_s].dtype = u"I16"_s;
    EXPECT_EQ(failure(microConfig, safetensors(integerWeights)), u"Tensor encoder.out.weight is stored as I16."_s);
}

TEST_F(GraniteModelLoaderTest, ConfigurationRangesAreChecked)
{
    const auto with = [](const char *from, const char *to) { return QByteArray(microConfig).replace(from, to); };
    const QByteArray weights = safetensors(microTensors());
    EXPECT_EQ(failure(with("\"num_attention_heads\":1", "\"num_attention_heads\":0"), weights),
        u"Configuration value num_attention_heads=0 must be at least 1."_s);
    EXPECT_EQ(failure(with("\"context_size\":2", "\"context_size\":0"), weights),
        u"Configuration value context_size=0 must be at least 1."_s);
    EXPECT_EQ(failure(with("\"context_size\":2", "\"context_size\":4"), weights),
        u"Configuration value max_position_embeddings=2 is below context_size - 1 (3)."_s);
    EXPECT_EQ(failure(with("\"subsample_layers\":[0]", "\"subsample_layers\":[2]"), weights),
        u"Configuration value subsample_layers names layer 2 of 2."_s);
    EXPECT_EQ(failure(with("\"subsample_layers\":[0]", "\"subsample_layers\":[0,0]"), weights),
        u"Configuration value subsample_layers names layer 0 of 2."_s);
}

TEST_F(GraniteModelLoaderTest, WeightsThatAreNotFiniteAreRefused)
{
    const QByteArray quantizedConfig
        = QByteArray(microConfig)
              .replace("{\"vocab_size\"", R"({"quantization":{"group_size":32,"bits":8,"mode":"affine"},"vocab_size")");
    const struct
    {
        QString tensor;
        QString dtype; // empty: as stored
        char fill;
        bool quantized;
    } cases[] = {
        { u"encoder.out.weight"_s, {}, '\xff', false }, // F16 not-a-number
        { u"encoder.out.weight"_s, u"BF16"_s, '\xff', false }, // BF16 not-a-number
        { u"encoder.layers.1.conv.norm.running_var"_s, {}, '\xff', false }, // F32
        { u"encoder.layers.0.self_attn.q_proj.scales"_s, {}, '\xff', true },
    };
    for (const auto &c : cases) {
        QMap<QString, Stored> tensors = c.quantized ? microTensors(8, 32) : microTensors();
        ASSERT_TRUE(tensors.contains(c.tensor)) << c.tensor.toStdString();
        tensors[c.tensor].fill = c.fill;
        if (!c.dtype.isEmpty())
            tensors[c.tensor].dtype = c.dtype;
        EXPECT_EQ(failure(c.quantized ? quantizedConfig : QByteArray(microConfig), safetensors(tensors)),
            u"Tensor %1 holds values that are not finite numbers."_s.arg(c.tensor))
            << c.tensor.toStdString();
    }
    // The largest finite half-precision value loads.
    QMap<QString, Stored> largest = microTensors();
    largest[u"encoder.out.weight"_s].fill = '\x7b';
    EXPECT_EQ(failure(microConfig, safetensors(largest)), QString());
}

TEST_F(GraniteModelLoaderTest, ALayerCountBeyondTheStoredLayersIsRefusedBeforeItsTableIsBuilt)
{
    for (const char *layers : { "3", "30000", "2147483647" }) {
        const QByteArray claimed = QByteArray("\"num_hidden_layers\":") + layers;
        EXPECT_EQ(
            failure(QByteArray(microConfig).replace("\"num_hidden_layers\":2", claimed), safetensors(microTensors())),
            u"Configuration value num_hidden_layers=%1 is more than the 2 layers the checkpoint holds."_s.arg(
                QLatin1StringView(layers)))
            << layers;
    }
}

TEST(GraniteQuantizedShapesTest, ValidationFollowsModeBitsGroupsAndShapes)
{
    const QMap<QString, Shape> valid { { u"m.weight"_s, { 1024, 128 } }, { u"m.scales"_s, { 1024, 8 } },
        { u"m.biases"_s, { 1024, 8 } } };
    const auto message = [](const QMap<QString, Shape> &shapes, const GraniteQuantizationConfiguration &q) {
        try {
            GraniteModelLoader::validateQuantizedWeightShapes(shapes, q);
            return QString();
        } catch (const GraniteRecognizerError &error) {
            return *error.technicalDetails();
        }
    };
    const GraniteQuantizationConfiguration q8 { 64, 8, GraniteQuantizationMode::affine, {} };
    EXPECT_EQ(message(valid, q8), QString());
    EXPECT_EQ(message(valid, { 64, 8, GraniteQuantizationMode::mxfp4, {} }),
        u"Dudodid-IDE currently supports affine quantized checkpoints, not mxfp4."_s);
    EXPECT_EQ(message(valid, { 64, 7, GraniteQuantizationMode::affine, {} }),
        u"Unsupported affine quantization: 7-bit, group size 64."_s);
    EXPECT_EQ(message(valid, { 16, 8, GraniteQuantizationMode::affine, {} }),
        u"Unsupported affine quantization: 8-bit, group size 16."_s);
    EXPECT_EQ(message(valid, { 64, 8, GraniteQuantizationMode::affine, { { u"m"_s, 256 } } }),
        u"Unsupported affine quantization: 8-bit, group size 64."_s);
    EXPECT_EQ(message({ { u"m.bias"_s, { 4 } } }, q8), u"Quantized checkpoint contains no packed matrix weights."_s);
    QMap<QString, Shape> wideScales = valid;
    wideScales[u"m.scales"_s] = { 1024, 16 };
    EXPECT_EQ(message(wideScales, q8), u"Quantized tensor shapes are inconsistent for m."_s);
    QMap<QString, Shape> narrowBiases = valid;
    narrowBiases[u"m.biases"_s] = { 1024, 4 };
    EXPECT_EQ(message(narrowBiases, q8), u"Quantized tensor shapes are inconsistent for m."_s);
    QMap<QString, Shape> noScales = valid;
    noScales.insert(u"encoder.layers.0.self_attn.rel_pos_emb.weight"_s, { 1025, 32 });
    EXPECT_EQ(message(noScales, q8),
        u"Quantized checkpoint is missing scales or biases for encoder.layers.0.self_attn.rel_pos_emb."_s);
}

} // namespace
} // namespace velmora
