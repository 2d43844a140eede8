/*
 * Builds a list of tensors, each with a name, a shape and a rule for its bytes, then walks that
 * list twice. The first walk gives every tensor its byte range in the JSON header; the second
 * makes the bytes and appends them to the file. Both walks must keep the same order and agree on
 * sizes, or the header would point at the wrong data. A fixed seed makes every run produce the
 * same bytes. A small config.json naming the packing completes the folder.
 */
#pragma once

// Writes a speech checkpoint of the published model's shapes (the configuration's defaults: 16
// layers, H 1024, V 16384) with random 8-bit affine codes in groups of 64 and f16 scales, offsets
// and small tensors; about 490 MB, streamed to disk. Only config.json and model.safetensors.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <cstring>

namespace velmora::bench {

using namespace Qt::StringLiterals;

namespace realshape {

constexpr qint64 hidden = 1024, layers = 16, inner = 4096, heads = 8, headDim = 128, vocabulary = 16384,
                 positions = 512, kernel = 7, group = 64;
constexpr qint64 channels = hidden * 2;

// A tensor's place in the file and how its bytes are made.
struct Tensor
{
    QString name;
    QString dtype;
    QList<qint64> shape;
    // The header sizes a tensor by dtype, the data loop by fill, so the two must match: codes goes
    // with U32 at 4 bytes an element, every other fill with F16 at 2. A mismatch would shift all
    // later tensors.
    enum class Fill { codes, scale, offset, zero, one, small } fill;
    // Stays 0 for unpacked tensors, whose spread is then 0 rather than a division by zero.
    qint64 columns = 0; // of the packed matrix, for its scale
};

// The product of the dimensions; an empty shape counts as 1.
inline qint64 elements(const QList<qint64> &shape)
{
    qint64 count = 1;
    for (const qint64 d : shape)
        count *= d;
    return count;
}

} // namespace realshape

inline void writeRealShapeCheckpoint(const QString &folder)
{
    using namespace realshape;
    QList<Tensor> tensors;
    const auto vector = [&](const QString &name, qint64 size, Tensor::Fill fill) {
        tensors.append({ name, u"F16"_s, { size }, fill });
    };
    // One U32 word holds four 8-bit codes, and each row has one scale and one offset per group. A
    // 1024 x 320 matrix gives 80 words and 5 groups a row. Columns must be a multiple of 64, as
    // the divisions drop any remainder. The group offsets are stored as ".biases", apart from a
    // layer's own ".bias" vector.
    const auto matrix = [&](const QString &module, qint64 rows, qint64 columns) {
        tensors.append({ module + u".weight"_s, u"U32"_s, { rows, columns / 4 }, Tensor::Fill::codes, columns });
        tensors.append({ module + u".scales"_s, u"F16"_s, { rows, columns / group }, Tensor::Fill::scale, columns });
        tensors.append({ module + u".biases"_s, u"F16"_s, { rows, columns / group }, Tensor::Fill::offset, columns });
    };
    const auto linear = [&](const QString &module, qint64 rows, qint64 columns, bool bias) {
        matrix(module, rows, columns);
        if (bias)
            vector(module + u".bias"_s, rows, Tensor::Fill::zero);
    };
    linear(u"encoder.input_linear"_s, hidden, 320, true);
    linear(u"encoder.out"_s, vocabulary, hidden, true);
    linear(u"encoder.out_mid"_s, hidden, vocabulary, true);
    for (int layer = 0; layer < layers; ++layer) {
        const QString p = u"encoder.layers.%1."_s.arg(layer);
        for (const QString &norm :
            { u"norm_feed_forward1"_s, u"norm_self_att"_s, u"norm_conv"_s, u"norm_feed_forward2"_s, u"norm_out"_s }) {
            vector(p + norm + u".weight"_s, hidden, Tensor::Fill::one);
            vector(p + norm + u".bias"_s, hidden, Tensor::Fill::zero);
        }
        for (const QString &ff : { u"feed_forward1"_s, u"feed_forward2"_s }) {
            linear(p + ff + u".linear1"_s, inner, hidden, true);
            linear(p + ff + u".linear2"_s, hidden, inner, true);
        }
        for (const QString &projection : { u"q_proj"_s, u"k_proj"_s, u"v_proj"_s })
            linear(p + u"self_attn."_s + projection, heads * headDim, hidden, false);
        // Unlike the three projections above, this one carries a bias.
        linear(p + u"self_attn.o_proj"_s, hidden, heads * headDim, true);
        matrix(p + u"self_attn.rel_pos_emb"_s, 2 * positions + 1, headDim);
        // Twice as many rows (4096) as pointwise_lin2 below has columns (2048).
        linear(p + u"conv.pointwise_lin1"_s, 2 * channels, hidden, true);
        tensors.append({ p + u"conv.depthwise_conv.weight"_s, u"F16"_s, { channels, kernel, 1 }, Tensor::Fill::small });
        vector(p + u"conv.norm.weight"_s, channels, Tensor::Fill::one);
        vector(p + u"conv.norm.bias"_s, channels, Tensor::Fill::zero);
        vector(p + u"conv.norm.running_mean"_s, channels, Tensor::Fill::zero);
        vector(p + u"conv.norm.running_var"_s, channels, Tensor::Fill::one);
        linear(p + u"conv.pointwise_lin2"_s, hidden, channels, true);
    }

    QJsonObject header;
    // Offsets count from the first data byte after the header, so the length prefix and the JSON
    // are not included.
    qint64 offset = 0;
    for (const Tensor &t : tensors) {
        const qint64 bytes = elements(t.shape) * (t.dtype == u"U32" ? 4 : 2);
        QJsonArray shape;
        for (const qint64 d : t.shape)
            shape.append(d);
        // QJsonObject sorts its keys, so the header's order differs from the file's; only
        // data_offsets locates a tensor.
        header.insert(t.name,
            QJsonObject { { u"dtype"_s, t.dtype }, { u"shape"_s, shape },
                { u"data_offsets"_s, QJsonArray { offset, offset + bytes } } });
        offset += bytes;
    }
    QDir().mkpath(folder);
    QFile file(folder + u"/model.safetensors"_s);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    char length[8];
    // Safetensors starts with the JSON's size as 8 little-endian bytes.
    qToLittleEndian<quint64>(quint64(json.size()), length);
    file.write(length, 8);
    file.write(json);
    // A xorshift state must not be zero, or it would stay zero. It runs on across tensors, so each
    // matrix gets different codes.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // Reused for each tensor, so memory is bounded by the largest one, about 16.8 MB for
    // encoder.out.weight.
    std::vector<char> chunk;
    for (const Tensor &t : tensors) {
        const qint64 count = elements(t.shape);
        const auto half = [](float v) { return std::bit_cast<std::uint16_t>(_Float16(v)); };
        // Codes spread the weights evenly over ±1/√columns.
        const float spread = t.columns ? 1.0f / std::sqrt(float(t.columns)) : 0.0f;
        if (t.fill == Tensor::Fill::codes) {
            chunk.resize(size_t(count) * 4);
            for (size_t i = 0; i < chunk.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(chunk.data() + i, &state, std::min<size_t>(8, chunk.size() - i));
            }
        } else {
            chunk.resize(size_t(count) * 2);
            for (qint64 i = 0; i < count; ++i) {
                float v = 0;
                switch (t.fill) {
                case Tensor::Fill::scale:
                    // With 1024 columns the spread is 0.03125, so code 0 decodes to -0.03125 and
                    // code 255 to about +0.03125. At 16384 columns the scale is about 6.13e-5,
                    // just above the smallest normal half (6.10e-5); wider matrices would soon
                    // lose precision.
                    v = 2 * spread / 255;
                    break;
                case Tensor::Fill::offset:
                    v = -spread;
                    break;
                case Tensor::Fill::one:
                    v = 1;
                    break;
                case Tensor::Fill::small:
                    // Cycles through -0.15 to 0.15 in steps of 0.05; as the kernel is also 7 long,
                    // each channel gets the same ramp.
                    v = 0.05f * float(int(i % 7) - 3);
                    break;
                case Tensor::Fill::zero:
                case Tensor::Fill::codes:
                    break;
                }
                const std::uint16_t bits = half(v);
                std::memcpy(chunk.data() + i * 2, &bits, 2);
            }
        }
        file.write(chunk.data(), qint64(chunk.size()));
    }
    QFile config(folder + u"/config.json"_s);
    if (!config.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config.fileName()));
    // Must agree with the packing above: 8 bits is built into the four codes a word and the
    // division by 255.
    config.write(QJsonDocument(
        QJsonObject { { u"quantization"_s,
            QJsonObject { { u"group_size"_s, int(group) }, { u"bits"_s, 8 }, { u"mode"_s, u"affine"_s } } } })
                     .toJson());
}

} // namespace velmora::bench
