#include "Platform/Parakeet/ParakeetArchiveConverter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "Platform/Sha256.h"
#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/NemoArchive.h"
#include "Platform/Speech/SafetensorsWriter.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <qfloat16.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora {

// Its own namespace: the library's files are compiled in batches.
namespace parakeetarchive {
namespace {

// What the runtime reads; loss (whose TDT durations override the decoding's) and model_defaults
// are kept when there.
const char *const sections[] = { "preprocessor", "encoder", "decoder", "joint", "decoding" };
const char *const optionalSections[] = { "loss", "model_defaults" };

// Cancellation is looked at after about this much work.
constexpr size_t stepBytes = size_t(8) << 20;

QString shapeText(const std::vector<int64_t> &shape)
{
    QStringList sizes;
    for (const int64_t size : shape)
        sizes.append(QString::number(size));
    return u"["_s + sizes.join(u", "_s) + u"]"_s;
}

class Config
{
public:
    explicit Config(const QJsonObject &root)
        : m_root(root)
    { }
    QJsonValue value(const QString &path) const
    {
        QJsonValue node = m_root;
        for (const QString &key : path.split(u'.'))
            node = node.toObject().value(key);
        return node;
    }
    // A whole number from 1 to 2^24.
    int64_t size(const QString &path) const
    {
        const QJsonValue node = value(path);
        const double number = node.toDouble(-1);
        if (!node.isDouble() || number < 1 || number > (1 << 24) || number != std::floor(number))
            throw Error(u"model_config.yaml's %1 is not a size"_s.arg(path));
        return int64_t(number);
    }
    QString text(const QString &path) const { return value(path).toString(); }
    const QJsonObject &root() const { return m_root; }

private:
    QJsonObject m_root;
};

struct Expected
{
    std::vector<int64_t> shape;
    bool required = true;
};

// The tensors the runtime reads, with the shapes the configuration gives them.
std::map<QString, Expected> expectedTensors(const Config &config)
{
    std::map<QString, Expected> expected;
    const auto need = [&](const QString &name, std::vector<int64_t> shape) { expected[name] = { std::move(shape) }; };
    const auto allow = [&](const QString &name, std::vector<int64_t> shape) {
        expected[name] = { std::move(shape), false };
    };
    const int64_t d = config.size(u"encoder.d_model"_s), layers = config.size(u"encoder.n_layers"_s),
                  heads = config.size(u"encoder.n_heads"_s), ff = config.size(u"encoder.ff_expansion_factor"_s) * d,
                  kernel = config.size(u"encoder.conv_kernel_size"_s), mels = config.size(u"encoder.feat_in"_s),
                  factor = config.size(u"encoder.subsampling_factor"_s);
    if (d % heads)
        throw Error(u"model_config.yaml's encoder.d_model is no multiple of encoder.n_heads"_s);
    // NeMo's -1 for the subsampling's channels means as many as the model's width.
    const int64_t channels = config.value(u"encoder.subsampling_conv_channels"_s).toDouble() == -1
        ? d
        : config.size(u"encoder.subsampling_conv_channels"_s);
    if (config.text(u"encoder.subsampling"_s) != u"dw_striding"_s)
        throw Error(u"model_config.yaml's encoder.subsampling is \"%1\", not \"dw_striding\""_s.arg(
            config.text(u"encoder.subsampling"_s)));
    if (factor & (factor - 1))
        throw Error(u"model_config.yaml's encoder.subsampling_factor is no power of two"_s);
    // Each stride-2 convolution (kernel 3, padding 1) halves the mel bins, rounding up.
    int64_t bins = mels;
    for (int64_t step = factor; step > 1; step /= 2)
        bins = (bins + 2 - 3) / 2 + 1;
    need(u"encoder.pre_encode.conv.0.weight"_s, { channels, 1, 3, 3 });
    need(u"encoder.pre_encode.out.weight"_s, { d, channels * bins });
    allow(u"encoder.pre_encode.out.bias"_s, { d });
    for (int64_t layer = 0; layer < layers; ++layer) {
        const QString p = u"encoder.layers.%1."_s.arg(layer);
        for (const char *ffn : { "feed_forward1", "feed_forward2" }) {
            const QString f = p + QLatin1StringView(ffn);
            need(f + u".linear1.weight"_s, { ff, d });
            allow(f + u".linear1.bias"_s, { ff });
            need(f + u".linear2.weight"_s, { d, ff });
            allow(f + u".linear2.bias"_s, { d });
        }
        for (const char *linear : { "linear_q", "linear_k", "linear_v", "linear_out" }) {
            need(p + u"self_attn."_s + QLatin1StringView(linear) + u".weight"_s, { d, d });
            allow(p + u"self_attn."_s + QLatin1StringView(linear) + u".bias"_s, { d });
        }
        need(p + u"self_attn.linear_pos.weight"_s, { d, d });
        need(p + u"self_attn.pos_bias_u"_s, { heads, d / heads });
        need(p + u"self_attn.pos_bias_v"_s, { heads, d / heads });
        need(p + u"conv.pointwise_conv1.weight"_s, { 2 * d, d, 1 });
        allow(p + u"conv.pointwise_conv1.bias"_s, { 2 * d });
        need(p + u"conv.depthwise_conv.weight"_s, { d, 1, kernel });
        allow(p + u"conv.depthwise_conv.bias"_s, { d });
        need(p + u"conv.pointwise_conv2.weight"_s, { d, d, 1 });
        allow(p + u"conv.pointwise_conv2.bias"_s, { d });
        for (const char *part : { "weight", "bias", "running_mean", "running_var" })
            need(p + u"conv.batch_norm."_s + QLatin1StringView(part), { d });
        for (const char *norm :
            { "norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out" })
            for (const char *part : { "weight", "bias" })
                need(p + QLatin1StringView(norm) + u"."_s + QLatin1StringView(part), { d });
    }
    const int64_t hidden = config.size(u"decoder.prednet.pred_hidden"_s),
                  rnnLayers = config.size(u"decoder.prednet.pred_rnn_layers"_s),
                  vocabulary = config.size(u"decoder.vocab_size"_s),
                  joint = config.size(u"joint.jointnet.joint_hidden"_s);
    const int64_t durations = int64_t(ParakeetTDTConfig::fromNemo(config.root()).durations.size());
    need(u"decoder.prediction.embed.weight"_s, { vocabulary + 1, hidden });
    for (int64_t layer = 0; layer < rnnLayers; ++layer) {
        const QString l = u"_l%1"_s.arg(layer);
        need(u"decoder.prediction.dec_rnn.lstm.weight_ih"_s + l, { 4 * hidden, hidden });
        need(u"decoder.prediction.dec_rnn.lstm.weight_hh"_s + l, { 4 * hidden, hidden });
        need(u"decoder.prediction.dec_rnn.lstm.bias_ih"_s + l, { 4 * hidden });
        need(u"decoder.prediction.dec_rnn.lstm.bias_hh"_s + l, { 4 * hidden });
    }
    const int64_t outputs = vocabulary + 1 + durations;
    need(u"joint.enc.weight"_s, { joint, d });
    need(u"joint.enc.bias"_s, { joint });
    need(u"joint.pred.weight"_s, { joint, hidden });
    need(u"joint.pred.bias"_s, { joint });
    need(u"joint.joint_net.2.weight"_s, { outputs, joint });
    need(u"joint.joint_net.2.bias"_s, { outputs });
    const int64_t features = config.size(u"preprocessor.features"_s), fft = config.size(u"preprocessor.n_fft"_s);
    need(u"preprocessor.featurizer.fb"_s, { 1, features, fft / 2 + 1 });
    return expected;
}

void checkTensors(const NemoArchive &archive, const Config &config)
{
    const std::map<QString, Expected> expected = expectedTensors(config);
    const int64_t layers = config.size(u"encoder.n_layers"_s);
    for (const auto &[name, want] : expected) {
        const NemoTensor *tensor = archive.tensor(name);
        if (!tensor) {
            if (want.required)
                throw Error(u"model_weights.ckpt lacks %1"_s.arg(name));
            continue;
        }
        if (tensor->shape != want.shape)
            throw Error(u"tensor %1 has shape %2, not %3"_s.arg(name, shapeText(tensor->shape), shapeText(want.shape)));
        if (!nemoDTypeIsFloat(tensor->type))
            throw Error(u"tensor %1 is stored as %2, not as floats"_s.arg(
                name, QLatin1StringView(nemoDTypeName(tensor->type))));
    }
    static const QRegularExpression layerName(u"^encoder\\.layers\\.([0-9]+)\\."_s);
    for (const NemoTensor &tensor : archive.tensors()) {
        const QRegularExpressionMatch match = layerName.match(tensor.name);
        if (match.hasMatch() && match.captured(1).toLongLong() >= layers)
            throw Error(u"model_weights.ckpt holds %1, past the encoder's %2 layers"_s.arg(tensor.name).arg(layers));
    }
}

bool allFinite(const NemoTensor &tensor, std::span<const std::byte> bytes)
{
    const size_t count = size_t(tensor.elementCount());
    switch (tensor.type) {
    case NemoDType::F32:
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, bytes.data() + 4 * i, 4);
            if ((bits & 0x7f800000) == 0x7f800000)
                return false;
        }
        return true;
    case NemoDType::F16:
    case NemoDType::BF16: {
        const uint16_t mask = tensor.type == NemoDType::F16 ? 0x7c00 : 0x7f80;
        for (size_t i = 0; i < count; ++i) {
            uint16_t bits;
            std::memcpy(&bits, bytes.data() + 2 * i, 2);
            if ((bits & mask) == mask)
                return false;
        }
        return true;
    }
    case NemoDType::F64:
        for (size_t i = 0; i < count; ++i) {
            double value;
            std::memcpy(&value, bytes.data() + 8 * i, 8);
            if (!std::isfinite(value))
                return false;
        }
        return true;
    default:
        return true;
    }
}

struct Output
{
    const NemoTensor *tensor;
    bool quantized;
};

class Progress
{
public:
    Progress(const std::function<void(double)> &report, const std::function<bool()> &cancelled, uint64_t total)
        : m_report(report)
        , m_cancelled(cancelled)
        , m_total(std::max<uint64_t>(total, 1))
    { }
    void checkCancelled() const
    {
        if (m_cancelled && m_cancelled())
            throw CancellationError();
    }
    void advance(uint64_t bytes)
    {
        m_done += bytes;
        checkCancelled();
        if (m_report)
            m_report(std::min(1.0, double(m_done) / double(m_total)));
    }

private:
    const std::function<void(double)> &m_report;
    const std::function<bool()> &m_cancelled;
    uint64_t m_total, m_done = 0;
};

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::span<const std::byte> spanOf(const QByteArray &bytes)
{
    return { reinterpret_cast<const std::byte *>(bytes.constData()), size_t(bytes.size()) };
}

} // namespace
} // namespace parakeetarchive

bool ParakeetArchiveConverter::storesAs8Bit(const QString &name, const std::vector<int64_t> &shape)
{
    if (!name.startsWith(u"encoder."_s) || !name.endsWith(u".weight"_s))
        return false;
    const bool matrix = shape.size() == 2 || (shape.size() == 3 && shape[2] == 1 && name.contains(u"pointwise_conv"_s));
    return matrix && shape[0] > 0 && shape[1] > 0 && shape[1] % 32 == 0;
}

void ParakeetArchiveConverter::quantizeRows(const float *values, int64_t rows, int64_t columns, std::byte *out)
{
    const int64_t blocks = rows * columns / 32;
    for (int64_t block = 0; block < blocks; ++block) {
        const float *in = values + block * 32;
        float top = 0.0f;
        for (int i = 0; i < 32; ++i)
            top = std::max(top, std::abs(in[i]));
        const qfloat16 half(top / 127.0f);
        const float scale = float(half);
        std::byte *at = out + block * 34;
        std::memcpy(at, &half, 2);
        for (int i = 0; i < 32; ++i)
            at[2 + i]
                = std::byte(uint8_t(int8_t(scale > 0.0f ? std::clamp(int(std::lround(in[i] / scale)), -127, 127) : 0)));
    }
}

void ParakeetArchiveConverter::convert(const QString &archivePath, const QString &folder,
    const std::function<void(double)> &progress, const std::function<bool()> &cancelled)
{
    using namespace parakeetarchive;
    const NemoArchive archive(archivePath);
    const Config config(archive.config());
    QJsonObject runtimeConfig { { u"format"_s, 1 } };
    for (const char *section : sections) {
        const QJsonValue value = archive.config().value(QLatin1StringView(section));
        if (!value.isObject())
            throw Error(u"%1: model_config.yaml has no %2 section"_s.arg(archivePath, QLatin1StringView(section)));
        runtimeConfig.insert(QLatin1StringView(section), value);
    }
    for (const char *section : optionalSections)
        if (const QJsonValue value = archive.config().value(QLatin1StringView(section)); value.isObject())
            runtimeConfig.insert(QLatin1StringView(section), value);
    std::span<const std::byte> tokenizer;
    try {
        // Settings the encoder or decoder cannot run are refused by name before anything is
        // written: a folder made from them would never load.
        FastConformerConfig::fromNemo(runtimeConfig.value(u"encoder"_s).toObject());
        ParakeetTDTConfig::fromNemo(runtimeConfig);
        checkTensors(archive, config);
        tokenizer = archive.memberEndingWith(u"tokenizer.model"_s);
    } catch (const Error &error) {
        throw Error(u"%1: %2"_s.arg(archivePath, error.message()));
    }

    std::vector<Output> outputs;
    std::vector<SafetensorsWriter::Entry> entries;
    for (const NemoTensor &tensor : archive.tensors()) {
        // Batch-norm step counters are training state.
        if (tensor.name.endsWith(u".num_batches_tracked"_s))
            continue;
        const bool quantized = nemoDTypeIsFloat(tensor.type) && storesAs8Bit(tensor.name, tensor.shape);
        outputs.push_back({ &tensor, quantized });
        if (quantized) {
            const int64_t rows = tensor.shape[0], columns = tensor.shape[1];
            entries.push_back(
                { tensor.name + u".q8_0"_s, u"U8"_s, { rows, columns / 32 * 34 }, uint64_t(rows * columns / 32 * 34) });
        } else {
            entries.push_back({ tensor.name, QString::fromLatin1(nemoDTypeName(tensor.type)), tensor.shape,
                uint64_t(tensor.byteCount()) });
        }
    }
    std::sort(outputs.begin(), outputs.end(),
        [](const Output &a, const Output &b) { return a.tensor->name < b.tensor->name; });
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    uint64_t total = archive.bytes().size() + tokenizer.size();
    for (const SafetensorsWriter::Entry &entry : entries)
        total += entry.byteCount;
    Progress done(progress, cancelled, total);
    done.checkCancelled();

    StagingFolder staging(folder);
    Sha256 digest;
    for (size_t at = 0; at < archive.bytes().size(); at += stepBytes) {
        const std::span<const std::byte> piece
            = archive.bytes().subspan(at, std::min(stepBytes, archive.bytes().size() - at));
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(piece.data()), qsizetype(piece.size())));
        done.advance(piece.size());
    }

    SafetensorsWriter weights(staging.filePath(u"model.safetensors"_s), entries);
    std::vector<std::byte> scratch, packed;
    for (const Output &output : outputs) {
        const NemoTensor &tensor = *output.tensor;
        const std::span<const std::byte> bytes = tensor.bytes(scratch);
        if (!allFinite(tensor, bytes))
            throw Error(u"%1: tensor %2 holds a value that is not finite"_s.arg(archivePath, tensor.name));
        if (output.quantized) {
            const std::vector<float> values = tensor.floats();
            const int64_t columns = tensor.shape[1];
            const int64_t rowsPerStep = std::max<int64_t>(1, int64_t(stepBytes) / (columns * 4));
            for (int64_t row = 0; row < tensor.shape[0]; row += rowsPerStep) {
                const int64_t rows = std::min(rowsPerStep, tensor.shape[0] - row);
                packed.resize(size_t(rows * columns / 32 * 34));
                quantizeRows(values.data() + row * columns, rows, columns, packed.data());
                weights.append(packed);
                done.advance(packed.size());
            }
        } else {
            for (size_t at = 0; at < bytes.size(); at += stepBytes) {
                const std::span<const std::byte> piece = bytes.subspan(at, std::min(stepBytes, bytes.size() - at));
                weights.append(piece);
                done.advance(piece.size());
            }
        }
        done.checkCancelled();
    }
    weights.finish();
    writeSyncedFile(staging.filePath(u"config.json"_s), spanOf(jsonBytes(runtimeConfig)));
    writeSyncedFile(staging.filePath(u"tokenizer.model"_s), tokenizer);
    done.advance(tokenizer.size());
    const QJsonObject source { { u"archive"_s, QFileInfo(archivePath).fileName() },
        { u"sha256"_s, QString::fromLatin1(digest.result().toHex()) } };
    writeSyncedFile(staging.filePath(u"source.json"_s), spanOf(jsonBytes(source)));
    done.checkCancelled();
    staging.commit();
    if (progress)
        progress(1.0);
}

} // namespace velmora
