/*
 * Turns a Parakeet speech model, given as a training archive or as a folder in the published
 * layout, into the folder the runtime loads: configuration, weights, tokenizer and a record of the
 * source. Both routes read the configuration, hold the tensors against the shapes it implies, plan
 * the output entries, then write tensor by tensor into a staging folder that is committed last.
 * The shape table is shared, so the published route first restates its configuration as the
 * archive's sections and renames its tensors to the checkpoint's names. Encoder matrices become
 * 8-bit blocks, LSTM and joint matrices become f16 where their values fit, and other tensors keep
 * their stored type. Failure and cancellation leave by exception before the commit.
 */
#include "Platform/Parakeet/ParakeetArchiveConverter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "Platform/Sha256.h"
#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/NemoArchive.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "Platform/Speech/SafetensorsWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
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

// Dotted-path access to the configuration, in the archive's section layout. Both routes use it, so
// expectedTensors needs no knowledge of where the settings came from.
class Config
{
public:
    explicit Config(const QJsonObject &root)
        : m_root(root)
    { }
    QJsonValue value(const QString &path) const
    {
        // Walks one key per dot: "encoder.d_model" takes the object under "encoder", then its
        // "d_model". A missing key or a non-object on the way acts as an empty object, so the
        // result is an undefined value rather than an error; size() turns that into an exception,
        // text() into an empty string.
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
        // The upper bound also keeps the shape arithmetic in range: two sizes multiplied, such as
        // the expansion factor and the width, reach at most 2^48, well inside int64_t. The floor
        // test refuses fractions such as 2.5.
        if (!node.isDouble() || number < 1 || number > (1 << 24) || number != std::floor(number))
            throw Error(u"model_config.yaml's %1 is not a size"_s.arg(path));
        return int64_t(number);
    }
    QString text(const QString &path) const { return value(path).toString(); }
    const QJsonObject &root() const { return m_root; }

private:
    QJsonObject m_root;
};

// What the configuration demands of one tensor. A tensor that is not required may be absent, but
// when present its shape must match just the same.
struct Expected
{
    std::vector<int64_t> shape;
    bool required = true;
};

// The tensors the runtime reads, with the shapes the configuration gives them.
std::map<QString, Expected> expectedTensors(const Config &config)
{
    std::map<QString, Expected> expected;
    // Two ways to register a shape: need() for tensors whose absence is an error, allow() for
    // biases that a model trained without them leaves out.
    const auto need = [&](const QString &name, std::vector<int64_t> shape) { expected[name] = { std::move(shape) }; };
    const auto allow = [&](const QString &name, std::vector<int64_t> shape) {
        expected[name] = { std::move(shape), false };
    };
    const int64_t d = config.size(u"encoder.d_model"_s), layers = config.size(u"encoder.n_layers"_s),
                  heads = config.size(u"encoder.n_heads"_s), ff = config.size(u"encoder.ff_expansion_factor"_s) * d,
                  kernel = config.size(u"encoder.conv_kernel_size"_s), mels = config.size(u"encoder.feat_in"_s),
                  factor = config.size(u"encoder.subsampling_factor"_s);
    // Each head gets an equal share of the width, and pos_bias_u and pos_bias_v below are shaped {
    // heads, d / heads }. A remainder would be lost in that division: 1024 over 8 heads gives 128,
    // while 1024 over 6 is refused.
    if (d % heads)
        throw Error(u"model_config.yaml's encoder.d_model is no multiple of encoder.n_heads"_s);
    // NeMo's -1 for the subsampling's channels means as many as the model's width.
    const int64_t channels = config.value(u"encoder.subsampling_conv_channels"_s).toDouble() == -1
        ? d
        : config.size(u"encoder.subsampling_conv_channels"_s);
    if (config.text(u"encoder.subsampling"_s) != u"dw_striding"_s)
        throw Error(u"model_config.yaml's encoder.subsampling is \"%1\", not \"dw_striding\""_s.arg(
            config.text(u"encoder.subsampling"_s)));
    // A power of two has a single bit set, so clearing the lowest bit leaves zero: 8 & 7 is 0, but
    // 6 & 5 is 4 and is refused. The halving loop below counts its steps from this factor and
    // relies on it. A factor of 1 passes and means no halving.
    if (factor & (factor - 1))
        throw Error(u"model_config.yaml's encoder.subsampling_factor is no power of two"_s);
    // Each stride-2 convolution (kernel 3, padding 1) halves the mel bins, rounding up.
    int64_t bins = mels;
    for (int64_t step = factor; step > 1; step /= 2)
        bins = (bins + 2 - 3) / 2 + 1;
    need(u"encoder.pre_encode.conv.0.weight"_s, { channels, 1, 3, 3 });
    // The linear layer after the subsampling sees the channels and remaining mel bins flattened
    // into one vector: 256 channels of 16 bins make 4096 columns. A wrong bin count above would
    // therefore show up here as a shape mismatch.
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
        // Twice the width, because the gated linear unit that follows this convolution in a
        // Conformer block halves the channels again.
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
    // The durations come from the runtime's own reading of the configuration, not from a key
    // picked here, so the joint's output width is checked against the same list the decoder will
    // use.
    const int64_t durations = int64_t(ParakeetTDTConfig::fromNemo(config.root()).durations.size());
    // One row more than vocab_size: the blank has an embedding too, at the last index.
    need(u"decoder.prediction.embed.weight"_s, { vocabulary + 1, hidden });
    for (int64_t layer = 0; layer < rnnLayers; ++layer) {
        const QString l = u"_l%1"_s.arg(layer);
        // PyTorch stacks an LSTM's four gates in one matrix, hence 4 * hidden rows. The columns
        // are hidden for the first layer as well, since the embedding that feeds it has that
        // width.
        need(u"decoder.prediction.dec_rnn.lstm.weight_ih"_s + l, { 4 * hidden, hidden });
        need(u"decoder.prediction.dec_rnn.lstm.weight_hh"_s + l, { 4 * hidden, hidden });
        need(u"decoder.prediction.dec_rnn.lstm.bias_ih"_s + l, { 4 * hidden });
        need(u"decoder.prediction.dec_rnn.lstm.bias_hh"_s + l, { 4 * hidden });
    }
    // The joint scores the pieces, the blank and the durations in one vector. With 8192 pieces and
    // five durations that is 8192 + 1 + 5 = 8198 rows.
    const int64_t outputs = vocabulary + 1 + durations;
    need(u"joint.enc.weight"_s, { joint, d });
    need(u"joint.enc.bias"_s, { joint });
    need(u"joint.pred.weight"_s, { joint, hidden });
    need(u"joint.pred.bias"_s, { joint });
    need(u"joint.joint_net.2.weight"_s, { outputs, joint });
    need(u"joint.joint_net.2.bias"_s, { outputs });
    const int64_t features = config.size(u"preprocessor.features"_s), fft = config.size(u"preprocessor.n_fft"_s);
    // A real FFT of n_fft points has n_fft / 2 + 1 distinct bins, so 512 gives 257 columns. The
    // leading 1 is a batch dimension.
    need(u"preprocessor.featurizer.fb"_s, { 1, features, fft / 2 + 1 });
    return expected;
}

// Compares in both directions: first what the configuration expects against the archive, then the
// archive's encoder layers against the configured count. Other tensors the table does not list
// pass here, and convert() carries them over, apart from the batch-norm step counters.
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
    // The first pass stops at n_layers, so a checkpoint with more layers than its configuration
    // would pass it unnoticed and load as a truncated encoder. With 24 layers, encoder.layers.23
    // is the last one accepted and encoder.layers.24 is refused.
    static const QRegularExpression layerName(u"^encoder\\.layers\\.([0-9]+)\\."_s);
    for (const NemoTensor &tensor : archive.tensors()) {
        const QRegularExpressionMatch match = layerName.match(tensor.name);
        if (match.hasMatch() && match.captured(1).toLongLong() >= layers)
            throw Error(u"model_weights.ckpt holds %1, past the encoder's %2 layers"_s.arg(tensor.name).arg(layers));
    }
}

// Tests the stored bytes in their own type, so a tensor kept as it is needs no conversion to float
// first. `bytes` must hold elementCount() values of the tensor's type.
bool allFinite(const NemoTensor &tensor, std::span<const std::byte> bytes)
{
    const size_t count = size_t(tensor.elementCount());
    switch (tensor.type) {
    case NemoDType::F32:
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits;
            // Copied out rather than read through a cast pointer, since a byte span promises no
            // alignment. In IEEE formats an exponent of all ones marks infinity and NaN, so one
            // mask test catches both, with either sign.
            std::memcpy(&bits, bytes.data() + 4 * i, 4);
            if ((bits & 0x7f800000) == 0x7f800000)
                return false;
        }
        return true;
    case NemoDType::F16:
    case NemoDType::BF16: {
        // The exponent takes five bits in f16 and eight in bfloat16, so the two 16-bit types need
        // different masks: 0x7c00 is infinity in f16 but an ordinary large number in bfloat16.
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
    // Integer types have no infinity or NaN.
    default:
        return true;
    }
}

// The plan for one tensor of the archive. `tensor` points into the archive's list, so the archive
// must outlive the plan. The two flags are never both set: the 8-bit rule wants names that begin
// with "encoder.", the f16 rule names that begin with "decoder." or "joint.".
struct Output
{
    const NemoTensor *tensor;
    bool quantized;
    bool half; // stored as f16
};

// A decoder matrix rounded to f16 (to nearest, ties to even), or nothing when a value is beyond
// f16's range or not a number: such a matrix is kept as published.
std::optional<std::vector<qfloat16>> halfOf(const std::vector<float> &values)
{
    std::vector<qfloat16> halves(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // The conversion turns a value that is too large into infinity, which the next test
        // catches. The largest finite f16 is 65504, so a single 70000 makes the whole matrix stay
        // in its stored type. Values too small for f16 round towards zero and do not count as a
        // failure.
        halves[i] = qfloat16(values[i]);
        if (!qIsFinite(halves[i]))
            return std::nullopt;
    }
    return halves;
}

// A view, not a copy: the vector must live until the bytes have been used.
std::span<const std::byte> bytesOf(const std::vector<qfloat16> &halves)
{
    return std::as_bytes(std::span(halves));
}

// Counts bytes of work against a total fixed at the start and doubles as the cancellation point.
// It keeps references to the two callbacks, so it must not outlive the call that was given them.
// Either callback may be empty.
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
        // Cancellation is looked at before the report, so a cancelled run throws without
        // announcing further progress. The cap keeps the reported fraction at 1 even if more bytes
        // are counted than were planned.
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

// The span points into the byte array. The calls below pass a temporary, which lives until the
// call taking the span has returned.
std::span<const std::byte> spanOf(const QByteArray &bytes)
{
    return { reinterpret_cast<const std::byte *>(bytes.constData()), size_t(bytes.size()) };
}

// The published layout's tensor names to the checkpoint's own, by part of the name.
const std::pair<const char *, const char *> publishedRenames[] = {
    { "encoder.subsampling.layers.", "encoder.pre_encode.conv." },
    { "encoder.subsampling.linear.", "encoder.pre_encode.out." },
    { ".conv.norm.", ".conv.batch_norm." },
    { ".self_attn.q_proj.", ".self_attn.linear_q." },
    { ".self_attn.k_proj.", ".self_attn.linear_k." },
    { ".self_attn.v_proj.", ".self_attn.linear_v." },
    { ".self_attn.o_proj.", ".self_attn.linear_out." },
    { ".self_attn.relative_k_proj.", ".self_attn.linear_pos." },
    { ".self_attn.bias_u", ".self_attn.pos_bias_u" },
    { ".self_attn.bias_v", ".self_attn.pos_bias_v" },
    { "decoder.embedding.", "decoder.prediction.embed." },
    { "decoder.lstm.", "decoder.prediction.dec_rnn.lstm." },
    { "decoder.decoder_projector.", "joint.pred." },
    { "encoder_projector.", "joint.enc." },
    { "joint.head.", "joint.joint_net.2." },
};

// Applies the whole table in order, each replacement working on the result of the one before, so a
// new entry must not match text that an earlier one produces.
// "encoder.layers.0.self_attn.q_proj.weight" becomes "encoder.layers.0.self_attn.linear_q.weight",
// and "encoder_projector.bias" becomes "joint.enc.bias". A name that matches nothing comes back
// unchanged.
QString checkpointName(const QString &published)
{
    QString name = published;
    for (const auto &[from, to] : publishedRenames)
        name.replace(QLatin1StringView(from), QLatin1StringView(to));
    return name;
}

QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    // Far above the megabyte or so of the largest (the tokenizer).
    constexpr qint64 limit = 64 << 20;
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"%1 can't be read: %2"_s.arg(path, file.errorString()));
    // Checked before readAll(), so an oversized file is refused without being loaded into memory.
    if (file.size() > limit)
        throw Error(u"%1 is larger than %2 bytes"_s.arg(path).arg(limit));
    QJsonParseError problem;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &problem);
    if (!document.isObject())
        throw Error(u"%1 is no JSON object: %2"_s.arg(path, problem.errorString()));
    return document.object();
}

// A whole number from 1 to 2^24 at `key` of `object`.
qint64 sizeAt(const QJsonObject &object, const QString &key, const QString &where)
{
    // The same rule as Config::size, for one key of a plain object. `where` names the file and
    // section for the message, since the object itself doesn't know its place.
    const QJsonValue node = object.value(key);
    const double number = node.toDouble(-1);
    if (!node.isDouble() || number < 1 || number > (1 << 24) || number != std::floor(number))
        throw Error(u"%1's %2 is not a size"_s.arg(where, key));
    return qint64(number);
}

// The archive's sections, restated from the published configuration.
QJsonObject publishedSections(const QJsonObject &config, const QJsonObject &processor)
{
    const QString where = u"config.json"_s;
    // The constants written further down describe this one architecture, so another model type is
    // turned away first. Settings in the published files that could contradict those constants are
    // checked before use rather than translated.
    if (config.value(u"model_type"_s).toString() != u"parakeet_tdt"_s)
        throw Error(u"config.json's model_type is \"%1\", not \"parakeet_tdt\""_s.arg(
            config.value(u"model_type"_s).toString()));
    const QJsonObject encoder = config.value(u"encoder_config"_s).toObject();
    const QString encoderWhere = u"config.json's encoder_config"_s;
    const qint64 hidden = sizeAt(encoder, u"hidden_size"_s, encoderWhere),
                 intermediate = sizeAt(encoder, u"intermediate_size"_s, encoderWhere);
    // The archive states the feed-forward width as a whole multiple of the model's width: 4096
    // over 1024 is stored as 4, and expectedTensors multiplies it back. A remainder could not be
    // expressed.
    if (intermediate % hidden)
        throw Error(u"config.json's encoder_config.intermediate_size is no multiple of its hidden_size"_s);
    // Bias on the attention and feed-forward layers and on the convolutions is one setting in
    // the archive.
    const bool bias = encoder.value(u"attention_bias"_s).toBool(true);
    // An absent convolution_bias counts as agreeing with attention_bias, and an absent
    // attention_bias counts as true.
    if (encoder.value(u"convolution_bias"_s).toBool(bias) != bias)
        throw Error(u"config.json's encoder_config has attention_bias and convolution_bias unequal"_s);
    for (const char *key : { "hidden_act" })
        if (encoder.value(QLatin1StringView(key)).toString(u"silu"_s) != u"silu"_s)
            throw Error(u"config.json's encoder_config.%1 is not \"silu\""_s.arg(QLatin1StringView(key)));
    QJsonObject encoderSection {
        { u"feat_in"_s, sizeAt(encoder, u"num_mel_bins"_s, encoderWhere) },
        { u"d_model"_s, hidden },
        { u"n_layers"_s, sizeAt(encoder, u"num_hidden_layers"_s, encoderWhere) },
        { u"n_heads"_s, sizeAt(encoder, u"num_attention_heads"_s, encoderWhere) },
        { u"conv_kernel_size"_s, sizeAt(encoder, u"conv_kernel_size"_s, encoderWhere) },
        { u"ff_expansion_factor"_s, intermediate / hidden },
        { u"subsampling"_s, u"dw_striding"_s },
        { u"subsampling_factor"_s, sizeAt(encoder, u"subsampling_factor"_s, encoderWhere) },
        { u"subsampling_conv_channels"_s, sizeAt(encoder, u"subsampling_conv_channels"_s, encoderWhere) },
        { u"self_attention_model"_s, u"rel_pos"_s },
        { u"conv_norm_type"_s, u"batch_norm"_s },
        { u"causal_downsampling"_s, false },
        { u"untie_biases"_s, true },
        { u"att_context_size"_s, QJsonArray { -1, -1 } },
        { u"xscaling"_s, encoder.value(u"scale_input"_s).toBool(true) },
        { u"use_bias"_s, bias },
        { u"pos_emb_max_len"_s, sizeAt(encoder, u"max_position_embeddings"_s, encoderWhere) },
    };
    // expectedTensors takes 3x3 kernels and halves the mel bins once per step, which holds for
    // this kernel and stride alone.
    if (sizeAt(encoder, u"subsampling_conv_kernel_size"_s, encoderWhere) != 3
        || sizeAt(encoder, u"subsampling_conv_stride"_s, encoderWhere) != 2)
        throw Error(u"config.json's encoder_config subsamples with other than stride-2 3x3 convolutions"_s);
    // The table expects full d x d matrices for linear_k and linear_v, which heads with shared
    // keys would not have. A missing num_key_value_heads means nothing is shared.
    if (encoder.contains(u"num_key_value_heads"_s)
        && encoder.value(u"num_key_value_heads"_s) != encoder.value(u"num_attention_heads"_s))
        throw Error(u"config.json's encoder_config shares keys across heads"_s);

    // The vocabulary holds the blank last, as the archive's decoder has it.
    const qint64 vocabulary = sizeAt(config, u"vocab_size"_s, where);
    // The published vocab_size counts the blank, the archive's does not. A vocab_size of 8193 must
    // have blank_token_id 8192, and 8192 is then written as decoder.vocab_size, to which
    // expectedTensors adds the blank back. At least 2 leaves one real piece beside the blank.
    if (vocabulary < 2 || config.value(u"blank_token_id"_s).toDouble(-1) != double(vocabulary - 1))
        throw Error(u"config.json's blank_token_id is not the last of its vocab_size ids"_s);
    if (config.value(u"hidden_act"_s).toString(u"relu"_s) != u"relu"_s)
        throw Error(u"config.json's hidden_act is not \"relu\""_s);
    // A missing key or one that is not a list reads as an empty array and is refused as well.
    const QJsonArray durations = config.value(u"durations"_s).toArray();
    if (durations.isEmpty())
        throw Error(u"config.json's durations is no list of durations"_s);
    // The published configuration gives one width for the prediction network and the joint, so it
    // serves below as both pred_hidden and joint_hidden. The joint.pred matrix is therefore
    // expected to be square.
    const qint64 prediction = sizeAt(config, u"decoder_hidden_size"_s, where);
    QJsonObject sections;
    sections.insert(u"encoder"_s, encoderSection);
    sections.insert(u"decoder"_s,
        QJsonObject { { u"vocab_size"_s, vocabulary - 1 }, { u"blank_as_pad"_s, true },
            { u"prednet"_s,
                QJsonObject { { u"pred_hidden"_s, prediction },
                    { u"pred_rnn_layers"_s, sizeAt(config, u"num_decoder_layers"_s, where) } } } });
    sections.insert(u"joint"_s,
        QJsonObject { { u"num_classes"_s, vocabulary - 1 },
            { u"jointnet"_s,
                QJsonObject { { u"joint_hidden"_s, prediction }, { u"encoder_hidden"_s, hidden },
                    { u"activation"_s, u"relu"_s } } } });
    sections.insert(u"decoding"_s,
        QJsonObject { { u"strategy"_s, u"greedy_batch"_s },
            { u"greedy"_s, QJsonObject { { u"max_symbols"_s, sizeAt(config, u"max_symbols_per_step"_s, where) } } } });
    sections.insert(u"model_defaults"_s, QJsonObject { { u"tdt_durations"_s, durations } });
    // The durations go in here as well as in model_defaults because a loss section's durations
    // take precedence when the configuration is read. Change both together.
    sections.insert(u"loss"_s,
        QJsonObject {
            { u"loss_name"_s, u"tdt"_s }, { u"tdt_kwargs"_s, QJsonObject { { u"durations"_s, durations } } } });

    const QJsonObject features = processor.value(u"feature_extractor"_s).toObject();
    const QString featuresWhere = u"processor_config.json's feature_extractor"_s;
    const qint64 rate = sizeAt(features, u"sampling_rate"_s, featuresWhere);
    // Required outright, unlike padding_value below, which falls back to 0: a missing preemphasis
    // would change the features without any error.
    const QJsonValue preemphasis = features.value(u"preemphasis"_s);
    if (!preemphasis.isDouble())
        throw Error(u"processor_config.json's feature_extractor.preemphasis is not a number"_s);
    // The extractor gives window and hop in samples, the archive in seconds. At a rate of 16000, a
    // win_length of 400 becomes 0.025 and a hop_length of 160 becomes 0.01. sizeAt has already
    // refused a rate of zero.
    sections.insert(u"preprocessor"_s,
        QJsonObject {
            { u"sample_rate"_s, rate },
            { u"window_size"_s, double(sizeAt(features, u"win_length"_s, featuresWhere)) / double(rate) },
            { u"window_stride"_s, double(sizeAt(features, u"hop_length"_s, featuresWhere)) / double(rate) },
            { u"n_fft"_s, sizeAt(features, u"n_fft"_s, featuresWhere) },
            { u"features"_s, sizeAt(features, u"feature_size"_s, featuresWhere) },
            { u"window"_s, u"hann"_s },
            { u"normalize"_s, u"per_feature"_s },
            { u"log"_s, true },
            { u"preemph"_s, preemphasis.toDouble() },
            { u"pad_to"_s, 0 },
            { u"pad_value"_s, features.value(u"padding_value"_s).toDouble(0) },
            { u"frame_splicing"_s, 1 },
        });
    return sections;
}

// Protocol-buffer writing, for the few fields of a SentencePiece model.
void putVarint(QByteArray &out, uint64_t value)
{
    // Seven bits at a time, lowest first, with the top bit set while more follow. 300 gives 0x2c
    // with 2 left over, written as 0xac, then 0x02. Testing at the end makes zero come out as one
    // byte rather than none.
    do {
        const uint8_t low = value & 0x7f;
        value >>= 7;
        out.append(char(value ? low | 0x80 : low));
    } while (value);
}

void putBytesField(QByteArray &out, int field, const QByteArray &bytes)
{
    // A field's key is its number shifted by three bits, plus a wire type; 2 means a length and
    // that many bytes. Field 1 thus starts with 0x0a. Nested messages are written in the same way,
    // so they must be complete before they are added.
    putVarint(out, uint64_t(field) << 3 | 2);
    putVarint(out, uint64_t(bytes.size()));
    out.append(bytes);
}

void putVarintField(QByteArray &out, int field, uint64_t value)
{
    // Wire type 0, a bare varint. The key is a varint too: field 40 gives 320 and takes two bytes,
    // 0xc0 0x02.
    putVarint(out, uint64_t(field) << 3);
    putVarint(out, value);
}

void putFloatField(QByteArray &out, int field, float value)
{
    // Wire type 5, four bytes in little-endian order. The copy takes the host's order, so this
    // relies on a little-endian machine.
    putVarint(out, uint64_t(field) << 3 | 5);
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}
} // namespace
} // namespace parakeetarchive

// Selects by name and shape alone: the LSTM's input and recurrent matrices and the joint's
// weights. Biases and the prediction embedding don't match and keep their type. The callers must
// also check that the values fit, through halfOf.
bool ParakeetArchiveConverter::storesAsHalf(const QString &name, const std::vector<int64_t> &shape)
{
    const bool decoderMatrix = name.startsWith(u"decoder.prediction.dec_rnn.lstm.weight_"_s)
        || (name.startsWith(u"joint."_s) && name.endsWith(u".weight"_s));
    return decoderMatrix && shape.size() == 2;
}

// Takes 2-D encoder weights and the layers' pointwise convolutions, whose trailing dimension of 1
// makes them matrices in effect. { 2048, 1024, 1 } qualifies; a depthwise { 1024, 1, 9 }, a
// one-dimensional norm weight and the 4-D subsampling kernels don't. The columns must divide by 32
// so that no block crosses from one row into the next.
bool ParakeetArchiveConverter::storesAs8Bit(const QString &name, const std::vector<int64_t> &shape)
{
    if (!name.startsWith(u"encoder."_s) || !name.endsWith(u".weight"_s))
        return false;
    const bool matrix = shape.size() == 2 || (shape.size() == 3 && shape[2] == 1 && name.contains(u"pointwise_conv"_s));
    return matrix && shape[0] > 0 && shape[1] > 0 && shape[1] % 32 == 0;
}

// Packs each run of 32 values into 34 bytes: an f16 scale, then 32 signed bytes. `columns` must be
// a multiple of 32, `out` must have room for rows * columns / 32 * 34 bytes, and the values must
// be finite, which both conversions check first. With a largest magnitude of 63.5 the scale is
// 0.5, so 10.3 is stored as 21 and reads back as 10.5.
void ParakeetArchiveConverter::quantizeRows(const float *values, int64_t rows, int64_t columns, std::byte *out)
{
    const int64_t blocks = rows * columns / 32;
    for (int64_t block = 0; block < blocks; ++block) {
        const float *in = values + block * 32;
        float top = 0.0f;
        for (int i = 0; i < 32; ++i)
            top = std::max(top, std::abs(in[i]));
        // The scale is rounded to f16 first and the values are divided by the rounded one, because
        // that is what a reader multiplies by. Dividing by the unrounded scale would add its
        // rounding error to each value.
        const qfloat16 half(top / 127.0f);
        const float scale = float(half);
        std::byte *at = out + block * 34;
        std::memcpy(at, &half, 2);
        // Rounding may leave the scale slightly low and push the largest value past 127, so the
        // result is clamped instead of wrapping round in int8_t. A block of zeros, or one so small
        // that its scale rounds to zero, is written as zeros and avoids a division by zero.
        for (int i = 0; i < 32; ++i)
            at[2 + i]
                = std::byte(uint8_t(int8_t(scale > 0.0f ? std::clamp(int(std::lround(in[i] / scale)), -127, 127) : 0)));
    }
}

// Works in four stages: check the configuration and tensors, plan the entries, hash the archive,
// write the files. The checks come first so that an unusable archive is refused before the staging
// folder exists. The plan must be complete before the weights are opened, because a safetensors
// file starts with a header that lists its tensors and their offsets.
void ParakeetArchiveConverter::convert(const QString &archivePath, const QString &folder,
    const std::function<void(double)> &progress, const std::function<bool()> &cancelled)
{
    using namespace parakeetarchive;
    const NemoArchive archive(archivePath);
    const Config config(archive.config());
    QJsonObject runtimeConfig { { u"format"_s, 1 } };
    // Just the listed sections reach the runtime's config.json; whatever else the archive's
    // configuration holds is left out.
    for (const char *section : sections) {
        const QJsonValue value = archive.config().value(QLatin1StringView(section));
        if (!value.isObject())
            throw Error(u"%1: model_config.yaml has no %2 section"_s.arg(archivePath, QLatin1StringView(section)));
        runtimeConfig.insert(QLatin1StringView(section), value);
    }
    for (const char *section : optionalSections)
        if (const QJsonValue value = archive.config().value(QLatin1StringView(section)); value.isObject())
            runtimeConfig.insert(QLatin1StringView(section), value);
    // A view into the archive rather than a copy. It is written after the weights, so the archive
    // must stay open until then.
    std::span<const std::byte> tokenizer;
    try {
        // Settings the encoder or decoder cannot run are refused by name before anything is
        // written: a folder made from them would never load.
        FastConformerConfig::fromNemo(runtimeConfig.value(u"encoder"_s).toObject());
        ParakeetTDTConfig::fromNemo(runtimeConfig);
        checkTensors(archive, config);
        tokenizer = archive.memberEndingWith(u"tokenizer.model"_s);
    } catch (const Error &error) {
        // The checks know the key or tensor at fault but not the file, so the path is put in front
        // here.
        throw Error(u"%1: %2"_s.arg(archivePath, error.message()));
    }

    std::vector<Output> outputs;
    std::vector<SafetensorsWriter::Entry> entries;
    for (const NemoTensor &tensor : archive.tensors()) {
        // Batch-norm step counters are training state.
        if (tensor.name.endsWith(u".num_batches_tracked"_s))
            continue;
        const bool quantized = nemoDTypeIsFloat(tensor.type) && storesAs8Bit(tensor.name, tensor.shape);
        // Only whether f16 holds it is kept: the halves are made again as the tensor is written,
        // so no more than one tensor is ever held.
        const bool half = nemoDTypeIsFloat(tensor.type) && storesAsHalf(tensor.name, tensor.shape)
            && halfOf(tensor.floats()).has_value();
        releaseMappedPages(archive.bytes());
        outputs.push_back({ &tensor, quantized, half });
        if (half) {
            entries.push_back({ tensor.name, u"F16"_s, tensor.shape, uint64_t(tensor.elementCount() * 2) });
        } else if (quantized) {
            // The entry's shape describes packed bytes: 1024 x 4096 floats become 1024 x 4352,
            // since 4096 / 32 * 34 is 4352. The trailing 1 of a pointwise convolution is dropped,
            // and the suffix tells the reader that the bytes are blocks.
            const int64_t rows = tensor.shape[0], columns = tensor.shape[1];
            entries.push_back(
                { tensor.name + u".q8_0"_s, u"U8"_s, { rows, columns / 32 * 34 }, uint64_t(rows * columns / 32 * 34) });
        } else {
            entries.push_back({ tensor.name, QString::fromLatin1(nemoDTypeName(tensor.type)), tensor.shape,
                uint64_t(tensor.byteCount()) });
        }
    }
    // The writer is given the entries and then the bytes in the order of `outputs`, so both lists
    // must sort alike. The suffix on quantized names doesn't disturb this as long as no other
    // tensor's name extends one of them.
    std::sort(outputs.begin(), outputs.end(),
        [](const Output &a, const Output &b) { return a.tensor->name < b.tensor->name; });
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    // The archive is counted once for hashing, and the entries as they will be written, which for
    // quantized tensors is less than what is read.
    uint64_t total = archive.bytes().size() + tokenizer.size();
    for (const SafetensorsWriter::Entry &entry : entries)
        total += entry.byteCount;
    Progress done(progress, cancelled, total);
    // An already cancelled run stops here, before a staging folder is made.
    done.checkCancelled();

    // Files are gathered here and appear under `folder` with the commit at the end, so an
    // exception on the way doesn't leave a partly written model there.
    StagingFolder staging(folder);
    Sha256 digest;
    // Hashes the whole archive, not just the tensors used, so the recorded sum is that of the file
    // itself. Each piece is at most 8 MiB and is handed back once hashed, which keeps memory low
    // and gives a cancellation point per piece.
    for (size_t at = 0; at < archive.bytes().size(); at += stepBytes) {
        const std::span<const std::byte> piece
            = archive.bytes().subspan(at, std::min(stepBytes, archive.bytes().size() - at));
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(piece.data()), qsizetype(piece.size())));
        releaseMappedPages(piece);
        done.advance(piece.size());
    }

    SafetensorsWriter weights(staging.filePath(u"model.safetensors"_s), entries);
    std::vector<std::byte> scratch, packed;
    for (const Output &output : outputs) {
        const NemoTensor &tensor = *output.tensor;
        const std::span<const std::byte> bytes = tensor.bytes(scratch);
        // Must come before the packing: a NaN would slip past the search for a block's largest
        // value and be turned into some arbitrary byte.
        if (!allFinite(tensor, bytes))
            throw Error(u"%1: tensor %2 holds a value that is not finite"_s.arg(archivePath, tensor.name));
        // What was read of the mapping (with the neighbours the kernel maps around each read)
        // counts as the process's memory until handed back: it goes back as soon as the tensor is
        // copied or written, so the peak stays near one tensor rather than the whole archive.
        if (output.quantized) {
            // The floats are a copy, which is why the mapping can be released before they are
            // packed.
            const std::vector<float> values = tensor.floats();
            releaseMappedPages(archive.bytes());
            const int64_t columns = tensor.shape[1];
            // About 8 MiB of floats per step: with 4096 columns a row is 16384 bytes, so 512 rows
            // go at once. The lower bound of 1 keeps the loop moving for a row larger than a step.
            const int64_t rowsPerStep = std::max<int64_t>(1, int64_t(stepBytes) / (columns * 4));
            for (int64_t row = 0; row < tensor.shape[0]; row += rowsPerStep) {
                const int64_t rows = std::min(rowsPerStep, tensor.shape[0] - row);
                // Resized on each pass because append() takes the whole vector, and the last step
                // may hold fewer rows.
                packed.resize(size_t(rows * columns / 32 * 34));
                quantizeRows(values.data() + row * columns, rows, columns, packed.data());
                weights.append(packed);
                done.advance(packed.size());
            }
        } else if (output.half) {
            // Dereferenced without a test because the plan sets `half` just for tensors where
            // halfOf succeeded on the same values.
            const std::vector<qfloat16> halves = *halfOf(tensor.floats());
            releaseMappedPages(archive.bytes());
            weights.append(bytesOf(halves));
            done.advance(halves.size() * 2);
        } else {
            for (size_t at = 0; at < bytes.size(); at += stepBytes) {
                const std::span<const std::byte> piece = bytes.subspan(at, std::min(stepBytes, bytes.size() - at));
                weights.append(piece);
                // Released after the append, which still reads the piece from the mapping.
                releaseMappedPages(archive.bytes());
                done.advance(piece.size());
            }
        }
        releaseMappedPages(archive.bytes());
        done.checkCancelled();
    }
    weights.finish();
    writeSyncedFile(staging.filePath(u"config.json"_s), spanOf(jsonBytes(runtimeConfig)));
    writeSyncedFile(staging.filePath(u"tokenizer.model"_s), tokenizer);
    done.advance(tokenizer.size());
    // The record goes in after the other files, so its presence shows that the conversion got
    // through them. The digest covers the archive as it was read above.
    const QJsonObject source { { u"archive"_s, QFileInfo(archivePath).fileName() },
        { u"sha256"_s, QString::fromLatin1(digest.result().toHex()) } };
    writeSyncedFile(staging.filePath(u"source.json"_s), spanOf(jsonBytes(source)));
    // The last point at which a cancellation counts; once committed, the model stays.
    done.checkCancelled();
    staging.commit();
    // Reported after the commit, so the caller hears of completion with the folder in place. The
    // count can already have reached 1 before that.
    if (progress)
        progress(1.0);
}

// Returns `features` rows of fftSize / 2 + 1 weights, row after row. Each row is a triangle over
// the frequency bins, and the triangles' corners are evenly spaced in mel.
std::vector<float> ParakeetArchiveConverter::melFilters(int sampleRate, int fftSize, int features)
{
    // Slaney's scale: linear below 1 kHz, logarithmic above.
    constexpr double linearStep = 200.0 / 3.0, logStart = 1000.0, logStartMel = logStart / linearStep;
    // Above 1 kHz, 27 steps span a factor of 6.4 in frequency. 1000 Hz lies at mel 15 on both
    // branches, so the scale has no jump there; 8000 Hz comes to about 45.25.
    const double logStep = std::log(6.4) / 27.0;
    const auto toMel
        = [&](double hz) { return hz >= logStart ? logStartMel + std::log(hz / logStart) / logStep : hz / linearStep; };
    const auto toHz = [&](double mel) {
        return mel >= logStartMel ? logStart * std::exp(logStep * (mel - logStartMel)) : linearStep * mel;
    };
    const int bins = fftSize / 2 + 1;
    const double top = toMel(sampleRate / 2.0);
    // Two more edges than filters: filter m rises from edge m, peaks at edge m + 1 and falls to
    // edge m + 2, so neighbours overlap. The first edge is 0 Hz and the last is half the sample
    // rate.
    std::vector<double> edges(size_t(features) + 2);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = toHz(top * double(i) / double(features + 1));
    std::vector<float> filters(size_t(features) * size_t(bins));
    for (int m = 0; m < features; ++m) {
        const double lowWidth = edges[m + 1] - edges[m], highWidth = edges[m + 2] - edges[m + 1];
        // Scales each triangle to unit area in Hz, so wide high-frequency filters don't outweigh
        // narrow ones. A triangle 100 Hz wide is multiplied by 0.02.
        const double area = 2.0 / (edges[m + 2] - edges[m]);
        for (int bin = 0; bin < bins; ++bin) {
            // Bins run evenly from 0 to half the sample rate: at 16000 Hz with 257 bins, bin 1 is
            // 31.25 Hz and bin 256 is 8000 Hz.
            const double hz = double(bin) * sampleRate / 2.0 / double(bins - 1);
            // Both slopes are extended as straight lines and the lower one wins; outside the
            // triangle one of them is negative and the weight becomes 0. With edges at 0, 50 and
            // 100 Hz, 31.25 Hz gives 0.625 rising and 1.375 falling, so 0.625.
            const double rising = (hz - edges[m]) / lowWidth, falling = (edges[m + 2] - hz) / highWidth;
            // Stored as f32, then scaled, as the preprocessor's own filters are.
            const float weight = float(std::max(0.0, std::min(rising, falling)));
            filters[size_t(m) * size_t(bins) + size_t(bin)] = float(double(weight) * area);
        }
    }
    return filters;
}

// Writes the model as protocol-buffer messages by hand: the pieces, then the trainer and
// normalizer settings. A piece's id is not stored but follows from its position, so `pieces` must
// be complete and in id order.
QByteArray ParakeetArchiveConverter::sentencePieceModel(
    const QStringList &pieces, const QList<int> &control, const QList<int> &userDefined)
{
    using namespace parakeetarchive;
    // These numbers are the piece types of SentencePiece's format, so they can't be renumbered.
    // Normal is the format's default, which is why it is left out below.
    enum Type { normal = 1, unknown = 2, controlPiece = 3, userDefinedPiece = 4 };
    QByteArray model;
    for (int id = 0; id < pieces.size(); ++id) {
        QByteArray piece;
        putBytesField(piece, 1, pieces[id].toUtf8());
        // BPE merges the highest-scoring pair first, so scores that fall with the id let earlier
        // pieces win: piece 5 scores -5. Id 0 is set apart so that it gets 0 rather than minus
        // zero.
        putFloatField(piece, 2, id == 0 ? 0.0f : -float(id));
        // Piece 0 is the unknown piece whatever the lists say, and a piece found in both lists
        // counts as control.
        const int type = id == 0       ? unknown
            : control.contains(id)     ? controlPiece
            : userDefined.contains(id) ? userDefinedPiece
                                       : normal;
        if (type != normal)
            putVarintField(piece, 3, uint64_t(type));
        putBytesField(model, 1, piece);
    }
    QByteArray trainer;
    putVarintField(trainer, 3, 2); // BPE
    putVarintField(trainer, 4, uint64_t(pieces.size()));
    putVarintField(trainer, 40, 0); // the unknown piece's id
    // A negative number is sign-extended to 64 bits before it is written, as the format asks of
    // its signed integers, so each of these takes ten bytes.
    for (const int field : { 41, 42, 43 }) // no begin, end or padding pieces
        putVarintField(trainer, field, uint64_t(int64_t(-1)));
    putBytesField(model, 2, trainer);
    QByteArray normalizer;
    putBytesField(normalizer, 1, "identity");
    putVarintField(normalizer, 3, 1); // a word's leading space is dropped at the start
    putVarintField(normalizer, 4, 1);
    putVarintField(normalizer, 5, 1);
    putBytesField(model, 3, normalizer);
    return model;
}

// Produces the same files as convert() from separate published ones. The tensors are renamed, the
// mel filters computed and the tokenizer model rebuilt from tokenizer.json; there is no archive to
// hash, so the record lists file names instead of a sum. Everything is checked and prepared before
// the staging folder exists.
void ParakeetArchiveConverter::convertPublished(const QString &source, const QString &folder,
    const std::function<void(double)> &progress, const std::function<bool()> &cancelled)
{
    using namespace parakeetarchive;
    const QDir in(source);
    QJsonObject runtimeConfig;
    std::shared_ptr<const SafetensorsFile> file;
    QByteArray tokenizerModel;
    std::map<QString, QString> names; // the checkpoint's name to the published one
    std::vector<float> filters;
    std::vector<int64_t> filterShape;
    try {
        runtimeConfig = publishedSections(
            readJsonObject(in.filePath(u"config.json"_s)), readJsonObject(in.filePath(u"processor_config.json"_s)));
        runtimeConfig.insert(u"format"_s, 1);
        const Config config(runtimeConfig);
        file = SafetensorsFile::open(in.filePath(u"model.safetensors"_s));
        for (auto it = file->tensors().cbegin(); it != file->tensors().cend(); ++it) {
            if (it.key().endsWith(u".num_batches_tracked"_s))
                continue;
            const QString name = checkpointName(it.key());
            // Two published names that map to one checkpoint name would leave it open which tensor
            // is used, so the second is refused.
            if (!names.emplace(name, it.key()).second)
                throw Error(u"model.safetensors holds two tensors for %1"_s.arg(name));
        }
        // The mel filters are worked out here instead of being read from the weights, which is why
        // the loop below skips their name. Their shape matches what expectedTensors asks for an
        // archive.
        const int64_t features = config.size(u"preprocessor.features"_s), fft = config.size(u"preprocessor.n_fft"_s);
        filters = melFilters(int(config.size(u"preprocessor.sample_rate"_s)), int(fft), int(features));
        filterShape = { 1, features, fft / 2 + 1 };
        const std::map<QString, Expected> expected = expectedTensors(config);
        for (const auto &[name, want] : expected) {
            if (name == u"preprocessor.featurizer.fb"_s)
                continue;
            const auto found = names.find(name);
            if (found == names.end()) {
                if (want.required)
                    throw Error(u"model.safetensors lacks %1"_s.arg(name));
                continue;
            }
            const TensorView &tensor = file->tensors()[found->second];
            const std::vector<int64_t> shape(tensor.shape.cbegin(), tensor.shape.cend());
            if (shape != want.shape)
                throw Error(
                    u"tensor %1 has shape %2, not %3"_s.arg(found->second, shapeText(shape), shapeText(want.shape)));
            // Tensors that are neither quantized nor halved keep this type in the output, so it is
            // checked here, before the plan takes it over.
            if (tensor.dtype != u"F32"_s && tensor.dtype != u"F16"_s && tensor.dtype != u"BF16"_s)
                throw Error(u"tensor %1 is stored as %2, not as floats"_s.arg(found->second, tensor.dtype));
        }
        // The subsampling's later convolutions follow from its first; the runtime checks them.
        for (const auto &[name, published] : names)
            if (!expected.contains(name) && !name.startsWith(u"encoder.pre_encode.conv."_s))
                throw Error(u"model.safetensors holds %1, which this model has no place for"_s.arg(published));

        // The pieces in id order, the blank left out (the decoder adds it).
        const QJsonObject tokenizer = readJsonObject(in.filePath(u"tokenizer.json"_s));
        const QJsonObject vocabulary = tokenizer.value(u"model"_s).toObject().value(u"vocab"_s).toObject();
        const int64_t count = config.size(u"decoder.vocab_size"_s);
        // One empty slot per piece. An id must be whole, inside the list and not yet taken; with
        // 8192 pieces, ids 0 to 8191 pass, and the blank at 8192 must not be in this vocabulary.
        QStringList pieces(count);
        for (auto it = vocabulary.constBegin(); it != vocabulary.constEnd(); ++it) {
            const double id = it.value().toDouble(-1);
            if (id != std::floor(id) || id < 0 || id >= double(count) || !pieces[qsizetype(id)].isEmpty())
                throw Error(u"tokenizer.json's piece \"%1\" has no id of its own below %2"_s.arg(it.key()).arg(count));
            pieces[qsizetype(id)] = it.key();
        }
        // A slot that is still empty is a gap in the ids. It would shift nothing here, but the
        // decoder would have an id without text.
        if (pieces.contains(QString()))
            throw Error(u"tokenizer.json lacks pieces of the vocabulary's %1"_s.arg(count));
        QList<int> control, userDefined;
        for (const QJsonValue &added : tokenizer.value(u"added_tokens"_s).toArray()) {
            const QJsonObject token = added.toObject();
            const int id = token.value(u"id"_s).toInt(-1);
            // Id 0 is passed over because the tokenizer model makes it the unknown piece, and ids
            // from `count` up, such as the blank's, have no piece. A missing id reads as -1 and is
            // skipped too.
            if (id > 0 && id < count)
                (token.value(u"special"_s).toBool() ? control : userDefined).append(id);
        }
        tokenizerModel = sentencePieceModel(pieces, control, userDefined);
    } catch (const Error &error) {
        throw Error(u"%1: %2"_s.arg(source, error.message()));
    }

    std::vector<SafetensorsWriter::Entry> entries;
    entries.push_back({ u"preprocessor.featurizer.fb"_s, u"F32"_s, filterShape, uint64_t(filters.size() * 4) });
    // Progress here counts the source tensors' stored bytes, not the packed output as convert()
    // does. The writing loop must advance by the same measure.
    uint64_t total = tokenizerModel.size();
    QSet<QString> halves; // the tensors f16 holds: made again as each is written
    for (const auto &[name, published] : names) {
        const TensorView &tensor = file->tensors()[published];
        const std::vector<int64_t> shape(tensor.shape.cbegin(), tensor.shape.cend());
        bool half = false;
        if (storesAsHalf(name, shape)) {
            // A tensor that gives no floats is left as it is in the plan; the writing loop refuses
            // it by name. The converted values are dropped after the test, so planning holds one
            // tensor at a time.
            if (const std::optional<std::vector<float>> values = tensor.floats())
                half = halfOf(*values).has_value();
            file->releasePages();
        }
        if (half) {
            entries.push_back({ name, u"F16"_s, shape, uint64_t(tensor.elementCount() * 2) });
            halves.insert(name);
        } else if (storesAs8Bit(name, shape))
            entries.push_back({ name + u".q8_0"_s, u"U8"_s, { shape[0], shape[1] / 32 * 34 },
                uint64_t(shape[0] * shape[1] / 32 * 34) });
        else
            entries.push_back({ name, tensor.dtype, shape, uint64_t(tensor.byteCount) });
        total += uint64_t(tensor.byteCount);
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    Progress done(progress, cancelled, total);
    done.checkCancelled();

    StagingFolder staging(folder);
    SafetensorsWriter weights(staging.filePath(u"model.safetensors"_s), entries);
    std::vector<std::byte> packed;
    // Walks the entries themselves, so bytes and header stay in the same order without a second
    // sorted list. The filters have no source tensor and are handled first.
    for (const SafetensorsWriter::Entry &entry : entries) {
        if (entry.name == u"preprocessor.featurizer.fb"_s) {
            weights.append(std::as_bytes(std::span(filters)));
            continue;
        }
        const bool quantized = entry.name.endsWith(u".q8_0"_s);
        // Undoes the naming of the plan: the five characters of ".q8_0" come off, and the
        // checkpoint name leads back to the published one.
        const QString published = names.at(quantized ? entry.name.chopped(5) : entry.name);
        const TensorView &tensor = file->tensors()[published];
        const std::optional<std::vector<float>> values = tensor.floats();
        if (!values || !std::all_of(values->cbegin(), values->cend(), [](float v) { return std::isfinite(v); }))
            throw Error(u"%1: tensor %2 holds a value that is not finite"_s.arg(source, published));
        // What was read of the mapping (with the neighbours the kernel maps around each read)
        // counts as the process's memory until handed back: it goes back once the tensor is
        // copied (or, kept as published, written), so the peak stays near one tensor rather than
        // the whole file.
        if (quantized || halves.contains(entry.name))
            file->releasePages();
        if (quantized) {
            const int64_t columns = tensor.shape[1];
            const int64_t rowsPerStep = std::max<int64_t>(1, int64_t(stepBytes) / (columns * 4));
            for (int64_t row = 0; row < tensor.shape[0]; row += rowsPerStep) {
                const int64_t rows = std::min<int64_t>(rowsPerStep, tensor.shape[0] - row);
                packed.resize(size_t(rows * columns / 32 * 34));
                quantizeRows(values->data() + row * columns, rows, columns, packed.data());
                weights.append(packed);
            }
        } else if (halves.contains(entry.name)) {
            // `halves` holds just the names whose values passed halfOf, so the result is there.
            // The temporary vector lives until append() returns.
            weights.append(bytesOf(*halfOf(*values)));
        } else {
            // Reads straight from the mapped file, so its pages can't be released until this is
            // done, unlike the two branches above, which work on a copy.
            weights.append(std::span(tensor.data, size_t(tensor.byteCount)));
        }
        file->releasePages();
        // By the source's size, to match the total.
        done.advance(uint64_t(tensor.byteCount));
    }
    weights.finish();
    writeSyncedFile(staging.filePath(u"config.json"_s), spanOf(jsonBytes(runtimeConfig)));
    writeSyncedFile(staging.filePath(u"tokenizer.model"_s), spanOf(tokenizerModel));
    done.advance(uint64_t(tokenizerModel.size()));
    QJsonArray sourceFiles;
    for (const char *name : { "config.json", "processor_config.json", "tokenizer.json", "model.safetensors" })
        sourceFiles.append(QLatin1StringView(name));
    // Written last, after the files it stands for, like the archive's record.
    const QJsonObject record { { u"layout"_s, u"published"_s }, { u"files"_s, sourceFiles } };
    writeSyncedFile(staging.filePath(u"source.json"_s), spanOf(jsonBytes(record)));
    done.checkCancelled();
    staging.commit();
    if (progress)
        progress(1.0);
}

} // namespace velmora
