/*
 * Builds a list of named tensors with shapes and fill kinds, then turns it into a config.json and
 * a safetensors file that benchmarks can load or read in place. One pass over the list computes
 * sizes and offsets and collects the JSON header; a second fills one buffer per tensor from a
 * seeded generator and appends it to the file. List order therefore fixes both the file layout and
 * the random values. Offsets start relative to the data section and become absolute once the
 * header's length is known, and the returned model holds these.
 */
#pragma once

// Writes a runtime folder of the published speech model's shapes (128 mels, ×8 depthwise-striding
// subsampling with 256 channels, 24 layers of 1024 with 8 heads, 4096 inner and kernel 9; a
// prediction network of two 640-wide LSTM layers over 8,192 tokens and the blank; a joint of 640
// onto the tokens, the blank and 5 durations) with random weights: every encoder matrix whose
// columns are whole blocks of 32 as q8_0 (an f16 scale, then 32 int8 codes per block), the rest
// f32. About 690 MB, streamed to disk. config.json and model.safetensors only. The values are the
// same every time: a folder already holding a file of the expected size is kept as it is.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::bench {

using namespace Qt::StringLiterals;

namespace parakeetshape {

constexpr qint64 melBins = 128, fftBins = 257, windowLength = 400, channels = 256, width = 1024, layers = 24, heads = 8,
                 inner = 4096, kernel = 9, predictionWidth = 640, predictionLayers = 2, tokens = 8192, durations = 5,
                 jointWidth = 640;
// A length after one stride-2 convolution of kernel 3 and padding 1.
constexpr qint64 strided(qint64 length)
{
    // The general form is (length + 2·padding − kernel) / stride + 1, rounded down, here (length −
    // 1) / 2 + 1. It holds for lengths of at least 1: 5 gives 3 and 6 gives 3.
    return (length - 1) / 2 + 1;
}
// Three halvings, 128 → 64 → 32 → 16, which make up the ×8 subsampling along the mel axis.
constexpr qint64 subsampledBins = strided(strided(strided(melBins)));

} // namespace parakeetshape

// Where one tensor of the written file lies, for benchmarks that read its bytes in place.
struct ParakeetShapeTensor
{
    QString name;
    QString dtype;
    // For a q8_0 weight the second dimension is the packed bytes of a row, not its columns: 1024
    // columns show as 1088.
    QList<qint64> shape;
    qint64 fileOffset = 0; // from the start of model.safetensors
    qint64 bytes = 0;
};

struct ParakeetShapeModel
{
    QString folder;
    qint64 fileBytes = 0; // model.safetensors
    // Keyed by tensor name. Filled on both return paths, so a kept file gives the same map as a
    // fresh one.
    QMap<QString, ParakeetShapeTensor> tensors;
};

// Stops the process through qFatal if either file cannot be opened. With keepWritten, the size
// alone decides whether the weights stay, so after a change to the fills or the seed that leaves
// the shapes alone, pass false or delete the folder.
inline ParakeetShapeModel writeParakeetRealShapeModel(const QString &folder, bool keepWritten = true)
{
    using namespace parakeetshape;
    static_assert(subsampledBins == 16);
    enum class Fill { codes, uniform, one, zero, positive };
    struct Pending
    {
        ParakeetShapeTensor tensor;
        Fill fill;
        // Zero means no column count was given and makes the spread 0, which would turn a uniform
        // fill into zeros; the positive, one and zero fills do not use it.
        qint64 columns; // a matrix's, for the spread of its values
    };
    QList<Pending> pending;
    const auto add = [&](const QString &name, const QList<qint64> &shape, Fill fill, qint64 columns = 0) {
        pending.append({ { name, u"F32"_s, shape }, fill, columns });
    };
    // A vector has no columns to scale by, so 64 is passed: a spread of 1/8 and uniform values
    // within about ±0.21.
    const auto vector
        = [&](const QString &name, qint64 size, Fill fill = Fill::uniform) { add(name, { size }, fill, 64); };
    // rows × columns; trailing 1 × 1 of a pointwise convolution are dropped by the 8-bit form.
    const auto q8 = [&](const QString &module, qint64 rows, qint64 columns, bool bias = true) {
        // Each 32 columns become 34 bytes, 2 of scale and 32 codes, so 1024 columns take 1088
        // bytes a row. The division drops a remainder, so columns must be a multiple of 32. The
        // real column count is kept beside the shape for the spread.
        pending.append({ { module + u".weight.q8_0"_s, u"U8"_s, { rows, columns / 32 * 34 } }, Fill::codes, columns });
        if (bias)
            vector(module + u".bias"_s, rows);
    };
    // Columns are the product of all dimensions after the first, the inputs that feed one output:
    // { 256, 1, 3, 3 } gives 9, hence a spread of 1/3.
    const auto f32 = [&](const QString &module, QList<qint64> shape, bool bias = true) {
        qint64 columns = 1;
        for (qsizetype i = 1; i < shape.size(); ++i)
            columns *= shape[i];
        add(module + u".weight"_s, shape, Fill::uniform, columns);
        if (bias)
            vector(module + u".bias"_s, shape[0]);
    };
    // A weight of one and a bias of zero leave the normalised values as they are.
    const auto norm = [&](const QString &module, qint64 size) {
        vector(module + u".weight"_s, size, Fill::one);
        vector(module + u".bias"_s, size, Fill::zero);
    };

    add(u"preprocessor.featurizer.fb"_s, { 1, melBins, fftBins }, Fill::positive);
    add(u"preprocessor.featurizer.window"_s, { windowLength }, Fill::positive);
    const QString pre = u"encoder.pre_encode."_s;
    f32(pre + u"conv.0"_s, { channels, 1, 3, 3 });
    f32(pre + u"conv.2"_s, { channels, 1, 3, 3 });
    q8(pre + u"conv.3"_s, channels, channels);
    f32(pre + u"conv.5"_s, { channels, 1, 3, 3 });
    q8(pre + u"conv.6"_s, channels, channels);
    // The 256 channels of 16 remaining mel bins are laid side by side as 4096 inputs, or 128
    // blocks a row. The static_assert above guards the 16.
    q8(pre + u"out"_s, width, channels * subsampledBins);
    for (int layer = 0; layer < layers; ++layer) {
        const QString p = u"encoder.layers.%1."_s.arg(layer);
        for (const QString &module :
            { u"norm_feed_forward1"_s, u"norm_self_att"_s, u"norm_conv"_s, u"norm_feed_forward2"_s, u"norm_out"_s })
            norm(p + module, width);
        for (const QString &module : { u"feed_forward1"_s, u"feed_forward2"_s }) {
            q8(p + module + u".linear1"_s, inner, width);
            q8(p + module + u".linear2"_s, width, inner);
        }
        for (const QString &module : { u"linear_q"_s, u"linear_k"_s, u"linear_v"_s, u"linear_out"_s })
            q8(p + u"self_attn."_s + module, width, width);
        q8(p + u"self_attn.linear_pos"_s, width, width, false);
        add(p + u"self_attn.pos_bias_u"_s, { heads, width / heads }, Fill::uniform, 64);
        add(p + u"self_attn.pos_bias_v"_s, { heads, width / heads }, Fill::uniform, 64);
        // Gives 2048 outputs where pointwise_conv2 takes 1024 inputs, since the gated linear unit
        // of a Conformer convolution halves them in between.
        q8(p + u"conv.pointwise_conv1"_s, 2 * width, width);
        f32(p + u"conv.depthwise_conv"_s, { width, 1, kernel });
        vector(p + u"conv.batch_norm.weight"_s, width, Fill::one);
        vector(p + u"conv.batch_norm.bias"_s, width, Fill::zero);
        // A running mean of zero and variance of one make batch normalisation close to an
        // identity, in line with the weight and bias above.
        vector(p + u"conv.batch_norm.running_mean"_s, width, Fill::zero);
        vector(p + u"conv.batch_norm.running_var"_s, width, Fill::one);
        q8(p + u"conv.pointwise_conv2"_s, width, width);
    }
    add(u"decoder.prediction.embed.weight"_s, { tokens + 1, predictionWidth }, Fill::uniform, predictionWidth);
    for (int layer = 0; layer < predictionLayers; ++layer) {
        const QString p = u"decoder.prediction.dec_rnn.lstm."_s;
        const QString l = u"_l%1"_s.arg(layer);
        // An LSTM stacks the weights of its three gates and its cell input in one matrix, hence 4
        // × 640 = 2560 rows.
        add(p + u"weight_ih"_s + l, { 4 * predictionWidth, predictionWidth }, Fill::uniform, predictionWidth);
        add(p + u"weight_hh"_s + l, { 4 * predictionWidth, predictionWidth }, Fill::uniform, predictionWidth);
        vector(p + u"bias_ih"_s + l, 4 * predictionWidth);
        vector(p + u"bias_hh"_s + l, 4 * predictionWidth);
    }
    f32(u"joint.enc"_s, { jointWidth, width });
    f32(u"joint.pred"_s, { jointWidth, predictionWidth });
    // 8192 tokens, the blank and 5 durations make 8198 rows. At 20,986,880 bytes this is the
    // largest tensor, and so sets the peak size of the write buffer.
    f32(u"joint.joint_net.2"_s, { tokens + 1 + durations, jointWidth });

    QJsonObject header;
    qint64 offset = 0;
    for (Pending &p : pending) {
        qint64 count = 1;
        for (const qint64 d : p.tensor.shape)
            count *= d;
        // A U8 shape already counts packed bytes, an F32 one counts values of four bytes: a 1024 ×
        // 1024 matrix takes 1,114,112 bytes as q8_0 and 4,194,304 as f32.
        p.tensor.bytes = count * (p.tensor.dtype == u"U8" ? 1 : 4);
        QJsonArray shape;
        for (const qint64 d : p.tensor.shape)
            shape.append(d);
        // The format wants offsets as a begin and an end past the last byte, both counted from the
        // end of the header. Tensors follow each other without gaps.
        header.insert(p.tensor.name,
            QJsonObject { { u"dtype"_s, p.tensor.dtype }, { u"shape"_s, shape },
                { u"data_offsets"_s, QJsonArray { offset, offset + p.tensor.bytes } } });
        // Relative to the data section for now: the header's length depends on the offsets written
        // into it, so it is added once, later, on whichever path returns.
        p.tensor.fileOffset = offset;
        offset += p.tensor.bytes;
    }
    QDir().mkpath(folder);
    // The number of entries must equal the durations constant, which sizes the joint's output.
    const QJsonArray tdtDurations { 0, 1, 2, 3, 4 };
    // Several literals here have to agree with the constants above: 0.025 s at 16,000 Hz is the
    // window of 400 samples, an n_fft of 512 gives 512 / 2 + 1 = 257 bins, and the factor 8 is
    // three strides of 2. This file is rewritten on each call, even when the weights are kept.
    const QJsonObject config {
        { u"format"_s, 1 },
        { u"preprocessor"_s,
            QJsonObject { { u"sample_rate"_s, 16000 }, { u"normalize"_s, u"per_feature"_s },
                { u"window_size"_s, 0.025 }, { u"window_stride"_s, 0.01 }, { u"window"_s, u"hann"_s },
                { u"features"_s, int(melBins) }, { u"n_fft"_s, 512 }, { u"log"_s, true }, { u"frame_splicing"_s, 1 },
                { u"dither"_s, 1e-5 }, { u"pad_to"_s, 0 }, { u"pad_value"_s, 0.0 } } },
        { u"encoder"_s,
            QJsonObject { { u"feat_in"_s, int(melBins) }, { u"feat_out"_s, -1 }, { u"n_layers"_s, int(layers) },
                { u"d_model"_s, int(width) }, { u"subsampling"_s, u"dw_striding"_s }, { u"subsampling_factor"_s, 8 },
                { u"subsampling_conv_channels"_s, int(channels) }, { u"causal_downsampling"_s, false },
                { u"ff_expansion_factor"_s, int(inner / width) }, { u"self_attention_model"_s, u"rel_pos"_s },
                { u"n_heads"_s, int(heads) }, { u"att_context_size"_s, QJsonArray { -1, -1 } }, { u"xscaling"_s, true },
                { u"untie_biases"_s, true }, { u"pos_emb_max_len"_s, 5000 }, { u"conv_kernel_size"_s, int(kernel) },
                { u"conv_norm_type"_s, u"batch_norm"_s }, { u"use_bias"_s, true } } },
        { u"decoder"_s,
            QJsonObject { { u"blank_as_pad"_s, true }, { u"vocab_size"_s, int(tokens) },
                { u"prednet"_s,
                    QJsonObject { { u"pred_hidden"_s, int(predictionWidth) },
                        { u"pred_rnn_layers"_s, int(predictionLayers) } } } } },
        { u"joint"_s,
            QJsonObject { { u"num_classes"_s, int(tokens) }, { u"num_extra_outputs"_s, int(durations) },
                { u"jointnet"_s,
                    QJsonObject { { u"joint_hidden"_s, int(jointWidth) }, { u"activation"_s, u"relu"_s },
                        { u"encoder_hidden"_s, int(width) }, { u"pred_hidden"_s, int(predictionWidth) } } } } },
        { u"decoding"_s,
            QJsonObject { { u"strategy"_s, u"greedy_batch"_s }, { u"model_type"_s, u"tdt"_s },
                { u"durations"_s, tdtDurations }, { u"greedy"_s, QJsonObject { { u"max_symbols"_s, 10 } } } } },
        { u"model_defaults"_s,
            QJsonObject { { u"enc_hidden"_s, int(width) }, { u"pred_hidden"_s, int(predictionWidth) },
                { u"joint_hidden"_s, int(jointWidth) }, { u"tdt_durations"_s, tdtDurations },
                { u"num_tdt_durations"_s, int(durations) } } },
        { u"loss"_s,
            QJsonObject {
                { u"loss_name"_s, u"tdt"_s }, { u"tdt_kwargs"_s, QJsonObject { { u"durations"_s, tdtDurations } } } } },
    };
    QFile configFile(folder + u"/config.json"_s);
    if (!configFile.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(configFile.fileName()));
    configFile.write(QJsonDocument(config).toJson());
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    ParakeetShapeModel model;
    model.folder = folder;
    model.fileBytes = 8 + json.size() + offset;
    QFile file(folder + u"/model.safetensors"_s);
    // A missing file has size 0 and cannot match. One cut short by an interrupted run is smaller
    // than expected and is written again from the start.
    if (keepWritten && file.size() == model.fileBytes) {
        for (Pending &p : pending) {
            p.tensor.fileOffset += 8 + json.size();
            model.tensors.insert(p.tensor.name, p.tensor);
        }
        return model;
    }
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    char length[8];
    // A safetensors file opens with the header's length as an unsigned 64-bit little-endian
    // number, which is the 8 added to each offset.
    qToLittleEndian<quint64>(quint64(json.size()), length);
    file.write(length, 8);
    file.write(json);

    // The seed must not be zero, because the xorshift steps below would then yield zero forever.
    // Tensors draw from one stream in list order, so inserting one changes the values of those
    // after it.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<char> chunk;
    for (Pending &p : pending) {
        p.tensor.fileOffset += 8 + json.size();
        model.tensors.insert(p.tensor.name, p.tensor);
        // The buffer is reused from tensor to tensor. Both branches below overwrite every byte of
        // it, so nothing of the previous tensor remains.
        chunk.resize(size_t(p.tensor.bytes));
        // Values spread evenly over about ±1/√columns, so each product keeps its input's scale.
        const float spread = p.columns ? 1.0f / std::sqrt(float(p.columns)) : 0.0f;
        if (p.fill == Fill::codes) {
            // Codes uniform over −127…127 have a spread of about 73 steps.
            const std::uint16_t scale = std::bit_cast<std::uint16_t>(_Float16(spread * 1.7f / 127.0f));
            for (size_t block = 0; block < chunk.size(); block += 34) {
                std::memcpy(chunk.data() + block, &scale, 2);
                for (size_t i = 0; i < 32; i += 8) {
                    // One 64-bit draw supplies eight codes, a byte each, so a block takes four
                    // draws.
                    std::uint64_t bits = next();
                    for (size_t b = 0; b < 8; ++b, bits >>= 8)
                        chunk[block + 2 + i + b] = char(std::int8_t(int(bits & 0xff) % 255 - 127));
                }
            }
        } else {
            const size_t count = chunk.size() / 4;
            for (size_t i = 0; i < count; ++i) {
                // The top 24 bits fit a float's significand exactly, so the quotient stays below
                // 1. The draw happens before the switch, so ones and zeros use up the stream too.
                const float uniform = float(next() >> 40) / float(1 << 24); // [0, 1)
                float v = 0;
                switch (p.fill) {
                case Fill::uniform:
                    v = (2 * uniform - 1) * spread * 1.7f;
                    break;
                case Fill::positive:
                    v = uniform * 0.02f;
                    break;
                case Fill::one:
                    v = 1;
                    break;
                case Fill::zero:
                case Fill::codes:
                    break;
                }
                std::memcpy(chunk.data() + i * 4, &v, 4);
            }
        }
        file.write(chunk.data(), qint64(chunk.size()));
    }
    // Flushes what is still buffered, so that the caller can read the tensors at their offsets
    // straight away.
    file.close();

    return model;
}

} // namespace velmora::bench
