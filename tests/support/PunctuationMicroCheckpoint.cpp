/*
 * Builds a punctuation model folder out of seeded random weights: a safetensors file, its
 * configuration and a tokenizer. The lambdas of writePunctuationModel share one random generator,
 * one growing data buffer and one JSON header; each tensor appends its bytes, then records its
 * name, shape and byte range. The order of those calls decides which random values a tensor gets,
 * so adding or moving one changes the weights drawn after it for the same seed.
 */
#include "PunctuationMicroCheckpoint.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::test {

// A piece's index is its token id: 0 to 2 are the special pieces, 3 the lone word start, 4 to 14
// whole words, 15 to 40 the letters. The word embedding takes its row count from this list and the
// vocabulary its order.
QStringList punctuationMicroPieces()
{
    QStringList pieces { u"<unk>"_s, u"<s>"_s, u"</s>"_s, u"\u2581"_s };
    for (const QString &word :
        { u"the"_s, u"cat"_s, u"sat"_s, u"on"_s, u"mat"_s, u"usa"_s, u"is"_s, u"big"_s, u"a"_s, u"we"_s, u"go"_s })
        pieces.append(u"\u2581"_s + word);
    // Letters carry no word start, so a word of a to z outside the list can still be spelled as
    // "▁" and its letters.
    for (char16_t letter = u'a'; letter <= u'z'; ++letter)
        pieces.append(QString(QChar(letter)));
    return pieces;
}

namespace {

void open(QFile &file)
{
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

} // namespace

QString writePunctuationMicroModel(const QString &folder, unsigned seed, std::optional<int> bits, int groupSize)
{
    // The empty braces select the default PunctuationModelShape, which is the micro size.
    return writePunctuationModel(folder, seed, {}, bits, groupSize);
}

QString writePunctuationModel(
    const QString &folder, unsigned seed, const PunctuationModelShape &shape, std::optional<int> bits, int groupSize)
{
    const int layers = shape.layers, hidden = shape.hidden, heads = shape.heads, inner = shape.inner;
    const int positions = shape.maxLength, headWidth = shape.headWidth;
    constexpr int postLabels = 5, embedding = 4;
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    QJsonObject header;
    QByteArray data;
    // Call it only after the tensor's bytes are appended: the end offset is the size of `data` at
    // that moment. Offsets count from the start of `data`, not of the file.
    const auto entry = [&](const QString &name, const QString &dtype, QList<qint64> shape, qint64 begin) {
        QJsonArray dimensions;
        for (const qint64 dimension : shape)
            dimensions.append(dimension);
        header.insert(name,
            QJsonObject { { u"dtype"_s, dtype }, { u"shape"_s, dimensions },
                { u"data_offsets"_s, QJsonArray { begin, qint64(data.size()) } } });
    };
    const auto half = [&](float value) {
        const std::uint16_t code = std::bit_cast<std::uint16_t>(_Float16(value));
        data.append(reinterpret_cast<const char *>(&code), 2);
    };
    const auto plain = [&](const QString &name, QList<qint64> shape, float spread, float centre = 0) {
        const qint64 begin = data.size();
        qint64 count = 1;
        for (const qint64 dimension : shape)
            count *= dimension;
        for (qint64 i = 0; i < count; ++i)
            half(centre + spread * normal(random));
        entry(name, u"F16"_s, shape, begin);
    };
    // Each group spans its values' range in 2^bits − 1 steps, from an f16 offset at its least.
    const auto matrix = [&](const QString &layer, qint64 rows, qint64 columns, bool bias = true) {
        // A spread of 1/√columns keeps a row's product with unit-variance inputs near unit
        // variance; for 64 columns it is 0.125.
        const float spread = 1.0f / std::sqrt(float(columns));
        // A packed row must hold whole groups, so other widths stay f16 even with `bits` set. With
        // 64 hidden and groups of 32, decoder.seg.0 (68 inputs) and decoder.cap.0 (65) stay plain.
        if (!bits || columns % groupSize != 0) {
            plain(layer + u".weight"_s, { rows, columns }, spread);
        } else {
            const qint64 groups = columns / groupSize;
            std::vector<std::uint32_t> words(size_t(rows * columns * *bits / 32));
            std::vector<float> scales, offsets;
            for (qint64 row = 0; row < rows; ++row) {
                for (qint64 g = 0; g < groups; ++g) {
                    std::vector<float> values(static_cast<size_t>(groupSize));
                    for (float &value : values)
                        value = spread * normal(random);
                    const auto [least, most] = std::minmax_element(values.begin(), values.end());
                    // Offset and scale are rounded to f16 before the codes are computed, so the
                    // codes fit the values a reader loads. At 4 bits, a group from -0.2 to 0.25
                    // has a scale near 0.45 / 15 = 0.03, and 0.1 becomes code 10.
                    const float offset = float(_Float16(*least));
                    // The floor keeps the scale above zero when a group's values are all equal,
                    // since the codes divide by it.
                    const float scale = float(_Float16(std::max((*most - offset) / float((1 << *bits) - 1), 1e-4f)));
                    scales.push_back(scale);
                    offsets.push_back(offset);
                    for (qint64 i = 0; i < groupSize; ++i) {
                        // A code above the top value would spill into its neighbour's bits, hence
                        // the clamp.
                        const std::uint64_t code = std::uint64_t(
                            std::clamp(std::lround((values[size_t(i)] - offset) / scale), 0L, long((1 << *bits) - 1)));
                        // Codes lie back to back, lowest bit first. At 6 bits, the sixth code
                        // starts at bit 30: two bits end word 0 and the other four begin word 1.
                        const qint64 bit = (row * columns + g * groupSize + i) * *bits;
                        words[size_t(bit / 32)] |= std::uint32_t(code << (bit % 32));
                        if (bit % 32 + *bits > 32)
                            words[size_t(bit / 32 + 1)] |= std::uint32_t(code >> (32 - bit % 32));
                    }
                }
            }
            qint64 begin = data.size();
            for (const std::uint32_t word : words) {
                char bytes[4];
                qToLittleEndian<quint32>(word, bytes);
                data.append(bytes, 4);
            }
            // The shape counts 32-bit words, not codes: 96 by 64 at 4 bits is listed as 96 by 8.
            entry(layer + u".weight"_s, u"U32"_s, { rows, columns * *bits / 32 }, begin);
            begin = data.size();
            for (const float scale : scales)
                half(scale);
            entry(layer + u".scales"_s, u"F16"_s, { rows, groups }, begin);
            begin = data.size();
            for (const float offset : offsets)
                half(offset);
            entry(layer + u".biases"_s, u"F16"_s, { rows, groups }, begin);
        }
        // The bias stays f16 beside a packed matrix.
        if (bias)
            plain(layer + u".bias"_s, { rows }, 0.05f);
    };
    // Weights near 1 and biases near 0 keep a norm close to a plain normalization.
    const auto norm = [&](const QString &layer) {
        plain(layer + u".weight"_s, { hidden }, 0.1f, 1.0f);
        plain(layer + u".bias"_s, { hidden }, 0.1f);
    };
    const QStringList pieces = punctuationMicroPieces();
    matrix(u"embeddings.word"_s, pieces.size(), hidden, false);
    matrix(u"embeddings.position"_s, positions, hidden, false);
    matrix(u"embeddings.token_type"_s, 2, hidden, false);
    norm(u"embeddings.norm"_s);
    for (int layer = 0; layer < layers; ++layer) {
        const QString l = u"layers.%1"_s.arg(layer);
        for (const QString &part : { u".query"_s, u".key"_s, u".value"_s, u".attention_output"_s })
            matrix(l + part, hidden, hidden);
        norm(l + u".attention_norm"_s);
        matrix(l + u".intermediate"_s, inner, hidden);
        matrix(l + u".output"_s, hidden, inner);
        norm(l + u".output_norm"_s);
    }
    matrix(u"decoder.post.0"_s, headWidth, hidden);
    matrix(u"decoder.post.1"_s, postLabels, headWidth);
    matrix(u"decoder.pre.0"_s, headWidth, hidden);
    matrix(u"decoder.pre.1"_s, 2, headWidth);
    plain(u"decoder.punctuation_embedding.weight"_s, { postLabels, embedding }, 1.0f);
    // The extra inputs match the width of the punctuation embedding above.
    matrix(u"decoder.seg.0"_s, headWidth, hidden + embedding);
    matrix(u"decoder.seg.1"_s, 2, headWidth);
    matrix(u"decoder.cap.0"_s, headWidth, hidden + 1);
    matrix(u"decoder.cap.1"_s, 16, headWidth);

    QDir().mkpath(folder);
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // The safetensors layout is an 8-byte little-endian header length, the JSON header, then the
    // tensor bytes.
    QByteArray file(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), file.data());
    QFile weights(folder + u"/model.safetensors"_s);
    open(weights);
    weights.write(file + json + data);
    QJsonObject configuration { { u"architecture"_s, u"bert-punctuation-capitalization-segmentation"_s },
        { u"hidden_size"_s, hidden }, { u"intermediate_size"_s, inner }, { u"num_hidden_layers"_s, layers },
        { u"num_attention_heads"_s, heads }, { u"max_length"_s, positions }, { u"layer_norm_epsilon"_s, 1e-12 },
        { u"precision"_s, bits ? u"q%1"_s.arg(*bits) : u"float16"_s } };
    // One setting covers the whole model; a matrix left in f16 is told apart by having no .scales
    // entry.
    if (bits)
        configuration.insert(u"quantization"_s,
            QJsonObject { { u"bits"_s, *bits }, { u"group_size"_s, groupSize }, { u"mode"_s, u"affine"_s } });
    QFile config(folder + u"/mlx_config.json"_s);
    open(config);
    config.write(QJsonDocument(configuration).toJson());
    QJsonArray vocabulary;
    // A Unigram tokenizer picks the split with the highest total score, so whole words win: "▁cat"
    // scores -1, against -20 for "▁", "c", "a", "t".
    for (qsizetype id = 0; id < pieces.size(); ++id)
        vocabulary.append(QJsonArray { pieces[id], id < 3 ? 0.0 : pieces[id].size() > 1 ? -1.0 : -5.0 });
    // Prepending always gives the first word its "▁" too, so a leading "cat" still matches "▁cat".
    const QJsonObject metaspace { { u"type"_s, u"Metaspace"_s }, { u"replacement"_s, u"\u2581"_s },
        { u"prepend_scheme"_s, u"always"_s }, { u"split"_s, true } };
    QFile tokenizer(folder + u"/tokenizer.json"_s);
    open(tokenizer);
    tokenizer.write(QJsonDocument(
        QJsonObject {
            { u"model"_s, QJsonObject { { u"type"_s, u"Unigram"_s }, { u"unk_id"_s, 0 }, { u"vocab"_s, vocabulary } } },
            { u"pre_tokenizer"_s, metaspace }, { u"decoder"_s, metaspace } })
                        .toJson());
    QFile settings(folder + u"/tokenizer_config.json"_s);
    open(settings);
    settings.write("{}");
    // The QFile objects close on return, which flushes them, so the caller finds complete files.
    return folder;
}

} // namespace velmora::test
