/*
 * Writes a decoder with random weights as config.json and model.safetensors. The `tensor` lambda
 * appends each tensor's bytes to one buffer and notes its type, shape and byte range in the JSON
 * header, and the header and buffer are written once all tensors are in. Every weight comes from
 * one seeded generator, so the order of the `tensor` calls is part of the result: moving or adding
 * a call changes all weights after it. A requested damage hits at most one tensor.
 */
#include "ParakeetMicroDecoder.h"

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

ParakeetDecoderShape ParakeetDecoderShape::published()
{
    // Layers, durations and matrix type keep their defaults, so the joint has 8192 + 1 + 5 = 8198
    // outputs.
    ParakeetDecoderShape shape;
    shape.vocabulary = 8192;
    shape.predictionWidth = 640;
    shape.jointWidth = 640;
    shape.encoderWidth = 1024;
    shape.maxSymbols = 10;
    return shape;
}

QString writeParakeetDecoder(
    const QString &folder, unsigned seed, const ParakeetDecoderShape &shape, ParakeetDecoderDamage damage)
{
    QDir().mkpath(folder);
    QJsonArray durations;
    for (const int duration : shape.durations)
        durations.append(duration);
    // The vocabulary is given without the blank in both sections, while the tensors below add one
    // for it. The same durations array fills the decoding and loss sections, and its length is the
    // number of extra outputs.
    const QJsonObject config { { u"format"_s, 1 },
        { u"decoder"_s,
            QJsonObject { { u"vocab_size"_s, shape.vocabulary }, { u"blank_as_pad"_s, true },
                { u"prednet"_s,
                    QJsonObject { { u"pred_hidden"_s, shape.predictionWidth }, { u"pred_rnn_layers"_s, shape.layers },
                        { u"dropout"_s, 0.2 } } } } },
        { u"joint"_s,
            QJsonObject { { u"num_classes"_s, shape.vocabulary }, { u"num_extra_outputs"_s, durations.size() },
                { u"jointnet"_s,
                    QJsonObject { { u"joint_hidden"_s, shape.jointWidth }, { u"activation"_s, u"relu"_s },
                        { u"encoder_hidden"_s, shape.encoderWidth }, { u"pred_hidden"_s, shape.predictionWidth },
                        { u"dropout"_s, 0.2 } } } } },
        { u"decoding"_s,
            QJsonObject { { u"strategy"_s, u"greedy_batch"_s }, { u"model_type"_s, u"tdt"_s },
                { u"durations"_s, durations },
                { u"greedy"_s, QJsonObject { { u"max_symbols"_s, shape.maxSymbols } } } } },
        { u"loss"_s,
            QJsonObject { { u"loss_name"_s, u"tdt"_s },
                { u"tdt_kwargs"_s, QJsonObject { { u"durations"_s, durations }, { u"sigma"_s, 0.02 } } } } } };
    QFile configFile(folder + u"/config.json"_s);
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(QJsonDocument(config).toJson()) < 0)
        throw std::runtime_error("cannot write " + configFile.fileName().toStdString());
    configFile.close();

    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    QJsonObject header;
    QByteArray data;
    // Set by the first tensor that takes the damage, so later matches are written intact.
    bool spoiled = false;
    // `dimensions` is a copy that the shape damage may alter. `matrix` selects the shape's matrix
    // type, and vectors are written as F32.
    const auto tensor = [&](const QString &name, QList<qint64> dimensions, float spread, bool matrix) {
        // Needs at least two layers, as the name ends in layer index 1. Returning before any draw
        // also shifts the random values of the tensors that follow.
        if (!spoiled && damage == ParakeetDecoderDamage::missingTensor && name.endsWith(u"weight_hh_l1"_s)) {
            spoiled = true;
            return;
        }
        // Changed before the count is taken, so header and data still agree and only the shape is
        // unexpected: 20 x 17 instead of 20 x 16 in the micro model.
        if (!spoiled && damage == ParakeetDecoderDamage::wrongShape && name == u"joint.pred.weight") {
            spoiled = true;
            dimensions.last() += 1;
        }
        // Both flags must be worked out before `spoiled` is updated, or the damage would cancel
        // itself.
        const bool integers = !spoiled && damage == ParakeetDecoderDamage::integerTensor && name == u"joint.enc.bias";
        const bool notFinite
            = !spoiled && damage == ParakeetDecoderDamage::notFinite && name.startsWith(u"joint.joint_net.2.bias"_s);
        spoiled = spoiled || integers || notFinite;
        const QString type = integers ? u"I32"_s : matrix ? shape.matrixType : u"F32"_s;
        qint64 count = 1;
        for (const qint64 dimension : dimensions)
            count *= dimension;
        const qint64 begin = data.size();
        // Four bytes per value is the upper bound; F16 and BF16 use two.
        data.reserve(data.size() + count * 4);
        for (qint64 i = 0; i < count; ++i) {
            float value = spread * normal(random);
            // One value in the middle becomes infinite, index 9 of the micro model's 18. It is
            // still drawn first, so the other weights stay as they would be without the damage.
            if (notFinite && i == count / 2)
                value = std::numeric_limits<float>::infinity();
            if (integers) {
                // The cast drops the fraction: 0.057 is stored as 5.
                const qint32 code = qToLittleEndian(qint32(value * 100));
                data.append(reinterpret_cast<const char *>(&code), 4);
            } else if (type == u"F16") {
                const std::uint16_t code = qToLittleEndian(std::bit_cast<std::uint16_t>(_Float16(value)));
                data.append(reinterpret_cast<const char *>(&code), 2);
            } else if (type == u"BF16") {
                // Rounded to nearest even, as PyTorch converts.
                std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
                // Adds just under half a unit, plus the lowest kept bit, so a tie carries only
                // from an odd value: 0x3f808000 gives 0x3f80, 0x3f818000 gives 0x3f82.
                bits += 0x7fff + ((bits >> 16) & 1);
                const std::uint16_t code = qToLittleEndian(std::uint16_t(bits >> 16));
                data.append(reinterpret_cast<const char *>(&code), 2);
            } else {
                const std::uint32_t code = qToLittleEndian(std::bit_cast<std::uint32_t>(value));
                data.append(reinterpret_cast<const char *>(&code), 4);
            }
        }
        QJsonArray list;
        for (const qint64 dimension : dimensions)
            list.append(dimension);
        // Offsets count from the start of the data section, not of the file, and the end is
        // exclusive.
        header.insert(name,
            QJsonObject { { u"dtype"_s, type }, { u"shape"_s, list },
                { u"data_offsets"_s, QJsonArray { begin, qint64(data.size()) } } });
    };
    const int width = shape.predictionWidth, joint = shape.jointWidth;
    // One output per vocabulary entry, one for the blank and one per duration: 12 + 1 + 5 = 18 in
    // the micro model.
    const int logits = shape.vocabulary + 1 + int(shape.durations.size());
    tensor(u"decoder.prediction.embed.weight"_s, { shape.vocabulary + 1, width }, 1.0f, true);
    // Dividing by the root of the input width keeps a weighted sum at about the scale of its
    // inputs, whatever the width: 1/4 for a width of 16.
    const float lstmSpread = 1.0f / std::sqrt(float(width));
    for (int layer = 0; layer < shape.layers; ++layer) {
        const QString suffix = u"_l"_s + QString::number(layer);
        const QString lstm = u"decoder.prediction.dec_rnn.lstm."_s;
        // The four LSTM gates are stacked in one matrix, hence 4 * width rows: 64 x 16 in the
        // micro model.
        tensor(lstm + u"weight_ih"_s + suffix, { 4 * width, width }, lstmSpread, true);
        tensor(lstm + u"weight_hh"_s + suffix, { 4 * width, width }, lstmSpread, true);
        tensor(lstm + u"bias_ih"_s + suffix, { 4 * width }, 0.3f, false);
        tensor(lstm + u"bias_hh"_s + suffix, { 4 * width }, 0.3f, false);
    }
    tensor(u"joint.enc.weight"_s, { joint, shape.encoderWidth }, 1.0f / std::sqrt(float(shape.encoderWidth)), true);
    tensor(u"joint.enc.bias"_s, { joint }, 0.1f, false);
    tensor(u"joint.pred.weight"_s, { joint, width }, 1.0f / std::sqrt(float(width)), true);
    tensor(u"joint.pred.bias"_s, { joint }, 0.1f, false);
    tensor(u"joint.joint_net.2.weight"_s, { logits, joint }, 1.0f / std::sqrt(float(joint)), true);
    tensor(u"joint.joint_net.2.bias"_s, { logits }, 0.3f, false);

    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Pads the header with spaces, which JSON permits, to a multiple of 8: 1001 bytes get 7, and
    // the outer remainder gives 1000 bytes none. The length below counts the padding, so it must
    // be taken afterwards.
    json.append(QByteArray((8 - json.size() % 8) % 8, ' '));
    const quint64 length = qToLittleEndian(quint64(json.size()));
    QFile file(folder + u"/model.safetensors"_s);
    // The format fixes this order: an 8-byte little-endian header length, the header, then the
    // data.
    if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char *>(&length), 8) != 8
        || file.write(json) != json.size() || file.write(data) != data.size())
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
    return folder;
}

} // namespace velmora::test
