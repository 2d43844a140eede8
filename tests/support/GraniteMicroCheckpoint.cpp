/*
 * Writes a tiny speech model with random weights as a folder of four files: the safetensors
 * weights, the model's config, a tokenizer and its settings. The tensors go one after another into
 * a single data buffer while a JSON header records each one's type, shape and byte range; both are
 * written out once the last tensor is in. With a quantization, matrices are packed into integer
 * codes with a scale and an offset per group, while norms, biases and the depthwise kernels stay
 * f16. The config is built from the same constants as the shapes, so the two must change together.
 */
#include "support/GraniteMicroCheckpoint.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::test {

// heads × headDim equals hidden here (2 × 32 = 64). Every matrix below has a column count that is
// a multiple of 32, which the fallback group size relies on.
constexpr int layers = 4, hidden = 64, heads = 2, headDim = 32, inner = 96, vocabulary = 64, context = 4, positions = 4;

QString writeMicroCheckpoint(const QString &folder, int kernel, unsigned seed)
{
    return writeMicroCheckpoint(folder, kernel, seed, std::nullopt);
}

QString writeMicroCheckpoint(
    const QString &folder, int kernel, unsigned seed, const std::optional<MicroQuantization> &quantization)
{
    // One generator feeds all tensors in turn, so a seed repeats its weights only while the order
    // and sizes of the draws stay the same; a tensor added in the middle changes those after it.
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> positive(0.5f, 1.5f);
    QJsonObject header;
    QByteArray data;
    // Appends one f16 tensor and enters it in the header. Offsets count from the start of the
    // data, not of the file, so they hold before the header's own length is known.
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
                  // A variance must stay above zero, so it is drawn from 0.5 to 1.5 and ignores
                  // spread and centre.
                  const float value = variance ? positive(random) : centre + spread * normal(random);
                  const std::uint16_t bits = std::bit_cast<std::uint16_t>(_Float16(value));
                  data.append(reinterpret_cast<const char *>(&bits), 2);
              }
              header.insert(name,
                  QJsonObject { { u"dtype"_s, u"F16"_s }, { u"shape"_s, dimensions },
                      { u"data_offsets"_s, QJsonArray { begin, qint64(data.size()) } } });
          };
    // Every matrix is packed; one whose rows do not split into the chosen groups gets groups of 32.
    QMap<QString, int> groupSizes = quantization ? quantization->groupSizes : QMap<QString, int> {};
    // Enters a tensor whose bytes are already appended: it runs from begin to the present end of
    // the data, so it must be called before anything else is added.
    const auto entry = [&](const QString &name, const QString &dtype, QList<qint64> shape, qint64 begin) {
        QJsonArray dimensions;
        for (const qint64 dimension : shape)
            dimensions.append(dimension);
        header.insert(name,
            QJsonObject { { u"dtype"_s, dtype }, { u"shape"_s, dimensions },
                { u"data_offsets"_s, QJsonArray { begin, qint64(data.size()) } } });
    };
    const auto half = [&](float value) {
        const std::uint16_t bits = std::bit_cast<std::uint16_t>(_Float16(value));
        data.append(reinterpret_cast<const char *>(&bits), 2);
        return float(_Float16(value));
    };
    // Each group spans its values' range in 2^bits − 1 steps, from an f16 offset at its least.
    const auto matrix = [&](const QString &module, qint64 rows, qint64 columns, float spread) {
        // Both forms draw rows × columns normals in the same order, so a seed gives the same
        // weights, before rounding, with and without quantization.
        if (!quantization)
            return add(module + u".weight"_s, { rows, columns }, spread);
        const int bits = quantization->bits;
        int group = groupSizes.value(module, quantization->groupSize);
        // With groups of 64, a matrix of 96 columns leaves 32 over and falls back to 32. The
        // choice is kept in groupSizes because the config has to name it for a reader to unpack
        // the matrix.
        if (columns % group != 0) {
            group = 32;
            groupSizes.insert(module, group);
        }
        std::vector<float> values(size_t(rows * columns));
        for (float &value : values)
            value = spread * normal(random);
        const qint64 groups = columns / group;
        std::vector<float> scales(size_t(rows * groups)), offsets(scales.size());
        std::vector<std::uint32_t> codes(values.size());
        const float steps = float((1 << bits) - 1);
        for (qint64 g = 0; g < rows * groups; ++g) {
            const auto first = values.begin() + g * group;
            const auto [least, most] = std::minmax_element(first, first + group);
            // Offset and scale are rounded to f16 before the codes are computed, so the codes fit
            // the values that are stored. The floor of 1e-4 avoids dividing by zero when a group's
            // values are all equal. With 4 bits, a group from -0.5 to 1.0 gets a scale of about
            // 0.1, and 0.3 becomes code 8.
            const float offset = float(_Float16(*least));
            const float scale = float(_Float16(std::max((*most - offset) / steps, 1e-4f)));
            scales[size_t(g)] = scale;
            offsets[size_t(g)] = offset;
            // Rounding the offset and scale can push a code just outside the range, hence the
            // clamp.
            for (qint64 i = 0; i < group; ++i)
                codes[size_t(g * group + i)]
                    = std::uint32_t(std::clamp(std::lround((first[i] - offset) / scale), 0L, long((1 << bits) - 1)));
        }
        qint64 begin = data.size();
        for (qint64 row = 0; row < rows; ++row) {
            // Each row starts on a new word and fills its words exactly, because columns × bits is
            // a multiple of 32: 64 columns at 6 bits take 12 words.
            std::vector<std::uint32_t> words(size_t(columns * bits / 32));
            for (qint64 column = 0; column < columns; ++column) {
                const qint64 bit = column * bits;
                // Held in 64 bits so that the shift below loses nothing before the cast keeps the
                // low word.
                const std::uint64_t code = codes[size_t(row * columns + column)];
                words[size_t(bit / 32)] |= std::uint32_t(code << (bit % 32));
                // A code may straddle two words. At 6 bits, column 5 starts at bit 30: its low 2
                // bits end the first word and its upper 4 open the next.
                if (bit % 32 + bits > 32)
                    words[size_t(bit / 32 + 1)] |= std::uint32_t(code >> (32 - bit % 32));
            }
            for (const std::uint32_t word : words) {
                char bytes[4];
                qToLittleEndian<quint32>(word, bytes);
                data.append(bytes, 4);
            }
        }
        // The shape counts words, not weights: 64 columns at 4 bits are entered as 8.
        entry(module + u".weight"_s, u"U32"_s, { rows, columns * bits / 32 }, begin);
        begin = data.size();
        for (const float scale : scales)
            half(scale);
        entry(module + u".scales"_s, u"F16"_s, { rows, groups }, begin);
        begin = data.size();
        for (const float offset : offsets)
            half(offset);
        entry(module + u".biases"_s, u"F16"_s, { rows, groups }, begin);
    };
    const auto linear = [&](const QString &module, qint64 rows, qint64 columns, bool bias) {
        // A spread of 1/√columns, 0.125 for 64 columns, keeps a product's size near that of its
        // input however wide the matrix is.
        matrix(module, rows, columns, 1.0f / std::sqrt(float(columns)));
        if (bias)
            add(module + u".bias"_s, { rows }, 0.05f);
    };
    // The factor 2 is also the config's conv_expansion_factor.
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
        // 2 × 4 + 1 = 9 rows, as many as the offsets from -4 to 4. It goes through matrix, so it
        // is packed too, though it has no bias.
        matrix(p + u"self_attn.rel_pos_emb"_s, 2 * positions + 1, headDim, 0.3f);
        linear(p + u"conv.pointwise_lin1"_s, 2 * c, hidden, true);
        add(p + u"conv.depthwise_conv.weight"_s, { c, kernel, 1 }, 0.4f);
        add(p + u"conv.norm.weight"_s, { c }, 0.1f, 1.0f);
        add(p + u"conv.norm.bias"_s, { c }, 0.1f);
        add(p + u"conv.norm.running_mean"_s, { c }, 0.1f);
        add(p + u"conv.norm.running_var"_s, { c }, 0, 0, true);
        linear(p + u"conv.pointwise_lin2"_s, hidden, c, true);
    }
    QDir().mkpath(folder);
    // The file is an 8-byte little-endian header length, the JSON header, then the data.
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    QByteArray file(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), file.data());
    QFile weights(folder + u"/model.safetensors"_s);
    // A failed open marks the test failed but does not stop here; the folder is still returned.
    EXPECT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.write(file + json + data);
    QFile config(folder + u"/config.json"_s);
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    QJsonObject configuration { { u"model_type"_s, u"granite_speech5_ctc"_s }, { u"vocab_size"_s, vocabulary },
        { u"encoder_config"_s,
            QJsonObject { { u"hidden_size"_s, hidden }, { u"num_hidden_layers"_s, layers },
                { u"intermediate_size"_s, inner }, { u"num_attention_heads"_s, heads }, { u"head_dim"_s, headDim },
                { u"context_size"_s, context }, { u"conv_expansion_factor"_s, 2 }, { u"conv_kernel_size"_s, kernel },
                { u"subsample_layers"_s, QJsonArray { 0, 1 } }, { u"max_position_embeddings"_s, positions } } } };
    if (quantization) {
        QJsonObject block { { u"group_size"_s, quantization->groupSize }, { u"bits"_s, quantization->bits },
            { u"mode"_s, u"affine"_s } };
        // Present only when some module has a group size of its own, given by the caller or set by
        // the fallback above.
        if (!groupSizes.isEmpty()) {
            QJsonObject sizes;
            for (auto size = groupSizes.cbegin(); size != groupSizes.cend(); ++size)
                sizes.insert(size.key(), size.value());
            block.insert(u"group_sizes"_s, sizes);
        }
        configuration.insert(u"quantization"_s, block);
    }
    config.write(QJsonDocument(configuration).toJson());
    // A byte-level tokenizer: id 0 the blank, then single letters, some with a leading space.
    QJsonObject vocabulary;
    // This object hides the constant of the same name, so the config, which needs the number, has
    // to be built before it.
    vocabulary.insert(u"<blank>"_s, 0);
    for (int id = 1; id < microVocabulary; ++id) {
        const QChar letter(u'a' + (id - 1) % 26);
        const QString piece = QString(letter) + QString::number(id);
        // The id in each piece keeps the keys unique once the letters repeat: 1 gives "a1" with a
        // leading space, 2 gives "b2" and 27 gives "a27". U+0120 is how a byte-level vocabulary
        // spells a space.
        vocabulary.insert(id % 3 == 1 ? u"\u0120"_s + piece : piece, id);
    }
    QFile tokenizer(folder + u"/tokenizer.json"_s);
    EXPECT_TRUE(tokenizer.open(QIODevice::WriteOnly));
    tokenizer.write(QJsonDocument(QJsonObject { { u"model"_s,
                                                    QJsonObject { { u"type"_s, u"BPE"_s }, { u"vocab"_s, vocabulary },
                                                        { u"merges"_s, QJsonArray {} } } },
                                      { u"decoder"_s, QJsonObject { { u"type"_s, u"ByteLevel"_s } } } })
                        .toJson());
    QFile settings(folder + u"/tokenizer_config.json"_s);
    EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("{}");
    return folder;
}

} // namespace velmora::test
