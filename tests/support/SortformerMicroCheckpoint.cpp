/*
 * Writes a model folder with matching tensor shapes but random values: config.json with the sizes,
 * then model.safetensors. Small lambdas make the weights: linear and norm call tensor, which
 * appends the values to one data buffer and has entry record type, shape and offsets in a JSON
 * header. The header goes in front of the data at the end, once the offsets are known. The values
 * come from one seeded generator, so the order of the calls decides what a tensor holds.
 */
#include "SortformerMicroCheckpoint.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmora::test {

SortformerModelShape SortformerModelShape::published()
{
    // Fields not set here keep the micro model's defaults: convKernel 9, xscaling on, 4 speakers
    // and f32 matrices.
    SortformerModelShape shape;
    shape.melBins = 128;
    shape.channels = 256;
    shape.width = 512;
    shape.layers = 17;
    shape.heads = 8;
    shape.feedForward = 2048;
    shape.transformerWidth = 192;
    shape.transformerLayers = 18;
    shape.transformerHeads = 8;
    shape.transformerInner = 768;
    return shape;
}

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, and a folder that mkpath could not make shows up
    // here, when its first file does not open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

QString writeSortformerModel(
    const QString &folder, unsigned seed, const SortformerModelShape &shape, SortformerDamage damage)
{
    QDir().mkpath(folder);
    // fft_bins must equal the second dimension of the fb tensor below, and subsampling_factor 8
    // goes with the three halvings of bins.
    const QJsonObject config { { u"model_type"_s, u"sortformer"_s }, { u"mel_bins"_s, shape.melBins },
        { u"fft_bins"_s, 257 }, { u"speakers"_s, shape.speakers },
        { u"encoder"_s,
            QJsonObject { { u"d_model"_s, shape.width }, { u"layers"_s, shape.layers }, { u"heads"_s, shape.heads },
                { u"ff_inner"_s, shape.feedForward }, { u"conv_kernel"_s, shape.convKernel },
                { u"subsampling_factor"_s, 8 }, { u"subsampling_channels"_s, shape.channels },
                { u"xscaling"_s, shape.xscaling } } },
        { u"transformer"_s,
            QJsonObject { { u"hidden"_s, shape.transformerWidth }, { u"layers"_s, shape.transformerLayers },
                { u"heads"_s, shape.transformerHeads }, { u"inner"_s, shape.transformerInner } } } };
    write(folder + u"/config.json"_s, QJsonDocument(config).toJson());

    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> uniform(0.5f, 1.5f);
    QJsonObject header;
    QByteArray data;
    // Takes the current size of data as the end offset, so it must run right after the tensor's
    // bytes are appended. Offsets count from the start of the data, not of the file, and tie an
    // entry to its bytes whatever order the JSON keys take.
    const auto entry = [&](const QString &name, const QString &dtype, QList<qint64> dimensions, qint64 begin) {
        QJsonArray list;
        for (const qint64 dimension : dimensions)
            list.append(dimension);
        header.insert(name,
            QJsonObject { { u"dtype"_s, dtype }, { u"shape"_s, list },
                { u"data_offsets"_s, QJsonArray { begin, qint64(data.size()) } } });
    };
    // Set once the damage is done, so it hits the first tensor whose name matches and leaves its
    // namesakes in later layers whole.
    bool spoiled = false;
    // kind: 0 centred normal, 1 around one (norm weights), 2 in [0.5, 1.5] (variances).
    const auto tensor = [&](const QString &name, QList<qint64> dimensions, float spread, int kind = 0,
                            bool half = false) {
        // Leaves out layer 0's linear_pos weight. It returns before drawing any numbers, so later
        // tensors differ from those of an undamaged file with the same seed.
        if (!spoiled && damage == SortformerDamage::missingTensor && name.contains(u"linear_pos"_s)) {
            spoiled = true;
            return;
        }
        // The data grows with the shape, so header and bytes still agree and the size alone is
        // wrong: in the micro model 4 x 8 becomes 4 x 9, with 36 values.
        if (!spoiled && damage == SortformerDamage::wrongShape && name.contains(u"pos_bias_u"_s)) {
            spoiled = true;
            dimensions.last() += 1;
        }
        // The first matches are encoder.pre_encode.out.bias for the integers and layer 0's
        // norm_out.bias for the NaN, which lands at index 16 of 32 in the micro model. Both draw
        // as many numbers as usual, so the other tensors keep their values.
        const bool integers = !spoiled && damage == SortformerDamage::integerTensor && name.endsWith(u"out.bias"_s);
        const bool notFinite = !spoiled && damage == SortformerDamage::notFinite && name.contains(u"norm_out.bias"_s);
        spoiled = spoiled || integers || notFinite;
        qint64 count = 1;
        for (const qint64 dimension : dimensions)
            count *= dimension;
        const qint64 begin = data.size();
        for (qint64 i = 0; i < count; ++i) {
            // Kind 2 ignores spread and stays positive, as a variance must.
            float value = kind == 2 ? uniform(random) : (kind == 1 ? 1.0f : 0.0f) + spread * normal(random);
            if (notFinite && i == count / 2)
                value = std::numeric_limits<float>::quiet_NaN();
            if (integers) {
                // Scaled before the cast, which truncates: a bias of 0.12 becomes 12 instead of 0.
                const qint32 code = qToLittleEndian(qint32(value * 100));
                data.append(reinterpret_cast<const char *>(&code), 4);
            } else if (half) {
                const std::uint16_t code = qToLittleEndian(std::bit_cast<std::uint16_t>(_Float16(value)));
                data.append(reinterpret_cast<const char *>(&code), 2);
            } else {
                const std::uint32_t code = qToLittleEndian(std::bit_cast<std::uint32_t>(value));
                data.append(reinterpret_cast<const char *>(&code), 4);
            }
        }
        entry(name, integers ? u"I32"_s : half ? u"F16"_s : u"F32"_s, dimensions, begin);
    };
    const auto linear = [&](const QString &module, qint64 rows, qint64 columns, bool bias = true, int ones = 0) {
        QList<qint64> dimensions { rows, columns };
        for (int one = 0; one < ones; ++one)
            dimensions.append(1);
        // Dividing by the root of the input count keeps a row's weighted sum of unit-variance
        // inputs near unit variance at both micro and published sizes. The extra dimensions of 1
        // turn the matrix into a convolution kernel of size 1, and halfMatrices affects the weight
        // but not the bias.
        tensor(module + u".weight"_s, dimensions, 1.0f / std::sqrt(float(columns)), 0, shape.halfMatrices);
        if (bias)
            tensor(module + u".bias"_s, { rows }, 0.1f);
    };
    const auto norm = [&](const QString &module, qint64 width) {
        tensor(module + u".weight"_s, { width }, 0.1f, 1);
        tensor(module + u".bias"_s, { width }, 0.1f);
    };
    const int c = shape.channels, d = shape.width, t = shape.transformerWidth;
    int bins = shape.melBins;
    // Each stage halves the bins, rounding up: 20 gives 10, 5, then 3, so encoder.pre_encode.out
    // takes 6 * 3 = 18 inputs in the micro model; 128 ends at 16.
    for (int stage = 0; stage < 3; ++stage)
        bins = (bins - 1) / 2 + 1;
    tensor(u"preprocessor.featurizer.fb"_s, { shape.melBins, 257 }, 0.1f, 2);
    tensor(u"encoder.pre_encode.conv.0.weight"_s, { c, 1, 3, 3 }, 1.0f / 3);
    tensor(u"encoder.pre_encode.conv.0.bias"_s, { c }, 0.1f);
    for (int stage = 0; stage < 2; ++stage) {
        // The stages use indices 2 and 3, then 5 and 6; indices 1 and 4 hold no tensors. A 3 x 3
        // kernel over one channel has 9 inputs, hence the spread of 1/3.
        tensor(u"encoder.pre_encode.conv.%1.weight"_s.arg(2 + 3 * stage), { c, 1, 3, 3 }, 1.0f / 3);
        tensor(u"encoder.pre_encode.conv.%1.bias"_s.arg(2 + 3 * stage), { c }, 0.1f);
        linear(u"encoder.pre_encode.conv.%1"_s.arg(3 + 3 * stage), c, c, true, 2);
    }
    linear(u"encoder.pre_encode.out"_s, d, qint64(c) * bins);
    for (int index = 0; index < shape.layers; ++index) {
        const QString p = u"encoder.layers.%1."_s.arg(index);
        norm(p + u"norm_feed_forward1"_s, d);
        linear(p + u"feed_forward1.linear1"_s, shape.feedForward, d);
        linear(p + u"feed_forward1.linear2"_s, d, shape.feedForward);
        norm(p + u"norm_self_att"_s, d);
        for (const QString &name : { u"linear_q"_s, u"linear_k"_s, u"linear_v"_s, u"linear_out"_s })
            linear(p + u"self_attn."_s + name, d, d);
        linear(p + u"self_attn.linear_pos"_s, d, d, false);
        // One row for each head, so width must be a multiple of heads: 32 / 4 = 8 in the micro
        // model.
        tensor(p + u"self_attn.pos_bias_u"_s, { shape.heads, d / shape.heads }, 0.1f);
        tensor(p + u"self_attn.pos_bias_v"_s, { shape.heads, d / shape.heads }, 0.1f);
        norm(p + u"norm_conv"_s, d);
        // Makes 2 * d channels, which the Conformer's gated unit halves again, so the depthwise
        // convolution works on d.
        linear(p + u"conv.pointwise_conv1"_s, 2 * d, d, true, 1);
        tensor(p + u"conv.depthwise_conv.weight"_s, { d, 1, shape.convKernel }, 1.0f / 3);
        tensor(p + u"conv.depthwise_conv.bias"_s, { d }, 0.1f);
        norm(p + u"conv.batch_norm"_s, d);
        tensor(p + u"conv.batch_norm.running_mean"_s, { d }, 0.1f);
        tensor(p + u"conv.batch_norm.running_var"_s, { d }, 0, 2);
        linear(p + u"conv.pointwise_conv2"_s, d, d, true, 1);
        norm(p + u"norm_feed_forward2"_s, d);
        linear(p + u"feed_forward2.linear1"_s, shape.feedForward, d);
        linear(p + u"feed_forward2.linear2"_s, d, shape.feedForward);
        norm(p + u"norm_out"_s, d);
    }
    // Bridges the two widths: the layers above work on d, those below on t.
    linear(u"sortformer_modules.encoder_proj"_s, t, d);
    for (int index = 0; index < shape.transformerLayers; ++index) {
        const QString p = u"transformer_encoder.layers.%1."_s.arg(index);
        for (const QString &name : { u"query_net"_s, u"key_net"_s, u"value_net"_s, u"out_projection"_s })
            linear(p + u"first_sub_layer."_s + name, t, t);
        norm(p + u"layer_norm_1"_s, t);
        linear(p + u"second_sub_layer.dense_in"_s, shape.transformerInner, t);
        linear(p + u"second_sub_layer.dense_out"_s, t, shape.transformerInner);
        norm(p + u"layer_norm_2"_s, t);
    }
    linear(u"sortformer_modules.first_hidden_to_hidden"_s, t, t);
    linear(u"sortformer_modules.single_hidden_to_spks"_s, shape.speakers, t);

    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Spaces are valid after JSON and make the header a multiple of 8 bytes: 1003 bytes get 5
    // more, while 1000 get none because of the outer remainder. The length is taken after the
    // padding, since a reader finds the data at 8 + length.
    json.append(QByteArray((8 - json.size() % 8) % 8, ' '));
    const quint64 length = qToLittleEndian(quint64(json.size()));
    QByteArray file(reinterpret_cast<const char *>(&length), 8);
    file.append(json);
    file.append(data);
    write(folder + u"/model.safetensors"_s, file);
    return folder;
}

} // namespace velmora::test
