#include "Platform/Parakeet/ParakeetDecoder.h"

#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/SpeechJson.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmora {

namespace kernels = compute::kernels;

namespace {

[[noreturn]] void fail(const QString &what)
{
    throw Error(what);
}

QJsonValue at(const QJsonObject &root, const QString &path)
{
    QJsonValue value = root;
    for (const QString &key : path.split(u'.'))
        value = value.toObject().value(key);
    return value;
}

// A positive whole number below a bound no real model nears.
int size(const QJsonObject &root, const QString &path)
{
    const std::optional<int> value = speech_json::integer<int>(at(root, path));
    if (!value || *value < 1 || *value > 65536)
        fail(u"%1 is not a size from 1 to 65536"_s.arg(path));
    return *value;
}

int argmax(const float *values, int count)
{
    return int(std::max_element(values, values + count) - values);
}

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

} // namespace

ParakeetTDTConfig ParakeetTDTConfig::fromNemo(const QJsonObject &root)
{
    ParakeetTDTConfig config;
    config.vocabulary = size(root, u"decoder.vocab_size"_s);
    config.predictionWidth = size(root, u"decoder.prednet.pred_hidden"_s);
    config.layers = size(root, u"decoder.prednet.pred_rnn_layers"_s);
    config.jointWidth = size(root, u"joint.jointnet.joint_hidden"_s);
    config.encoderWidth = size(root, u"joint.jointnet.encoder_hidden"_s);
    // The start symbol is the blank's own embedding row; without it the network starts from zeros.
    if (at(root, u"decoder.blank_as_pad"_s) == QJsonValue(false))
        fail(u"decoder.blank_as_pad is false"_s);
    const QJsonValue activation = at(root, u"joint.jointnet.activation"_s);
    if (activation.toString().toLower() != u"relu")
        fail(u"joint.jointnet.activation is not \"relu\""_s);
    // A layer norm in the prediction network is a step this decoder does not have.
    if (const QJsonValue norm = at(root, u"decoder.normalization_mode"_s); !norm.isUndefined() && !norm.isNull())
        fail(u"decoder.normalization_mode is not null"_s);
    // NeMo decodes with decoding.durations, which a TDT loss overrides with its own.
    const QString key = at(root, u"loss.loss_name"_s) == QJsonValue(u"tdt"_s) ? u"loss.tdt_kwargs.durations"_s
                                                                              : u"decoding.durations"_s;
    const QJsonValue durations = at(root, key);
    config.durations.clear();
    for (const QJsonValue &duration : durations.toArray()) {
        const std::optional<int> value = speech_json::integer<int>(duration);
        if (!value || *value < 0 || *value > 1024)
            fail(u"%1 holds a value that is not a duration from 0 to 1024"_s.arg(key));
        config.durations.push_back(*value);
    }
    if (!durations.isArray() || config.durations.empty() || config.durations.size() > 64)
        fail(u"%1 is not a list of 1 to 64 durations"_s.arg(key));
    config.maxSymbols = size(root, u"decoding.greedy.max_symbols"_s);
    return config;
}

struct ParakeetTDTDecoder::Scratch
{
    explicit Scratch(const ParakeetTDTConfig &config)
        : input(size_t(config.predictionWidth))
        , gates(size_t(config.predictionWidth) * 4)
        , recurrent(size_t(config.predictionWidth) * 4)
        , hidden(size_t(config.jointWidth))
    { }
    std::vector<float> input, gates, recurrent, hidden;
};

ParakeetTDTDecoder::ParakeetTDTDecoder(
    std::shared_ptr<const SafetensorsFile> file, const QJsonObject &config, compute::ComputeThreadPool *pool)
    : m_file(std::move(file))
    , m_pool(pool)
    , m_config(ParakeetTDTConfig::fromNemo(config))
{
    const CheckpointReader reader(m_file->path(), *m_file);
    // A matrix under a name of its own: f32 and f16 stay in the mapping, bf16 is widened once.
    const auto matrix = [&](const QString &name, int rows, int columns) {
        const TensorView &view = reader.tensor(name, { rows, columns });
        LinearLayer layer;
        layer.rows = rows;
        layer.columns = columns;
        if (view.dtype == u"F32") {
            layer.weight = { view.data, kernels::Storage::F32, size_t(columns) };
        } else if (view.dtype == u"F16") {
            layer.weight = { view.data, kernels::Storage::F16, size_t(columns) };
        } else {
            auto widened = std::make_shared<std::vector<float>>(*view.floats());
            layer.weight = { widened->data(), kernels::Storage::F32, size_t(columns) };
            layer.owned = std::move(widened);
        }
        return layer;
    };
    const auto lstm = [&](const QString &weight, const QString &bias, int rows, int columns) {
        LinearLayer layer = matrix(weight, rows, columns);
        layer.bias = reader.floats(bias, { rows });
        return layer;
    };
    const ParakeetTDTConfig &c = m_config;
    m_embedding = matrix(u"decoder.prediction.embed.weight"_s, c.vocabulary + 1, c.predictionWidth);
    const QString prefix = u"decoder.prediction.dec_rnn.lstm."_s;
    for (int index = 0; index < c.layers; ++index) {
        const QString suffix = u"_l"_s + QString::number(index);
        Layer layer;
        layer.input = lstm(
            prefix + u"weight_ih"_s + suffix, prefix + u"bias_ih"_s + suffix, 4 * c.predictionWidth, c.predictionWidth);
        layer.recurrent = lstm(
            prefix + u"weight_hh"_s + suffix, prefix + u"bias_hh"_s + suffix, 4 * c.predictionWidth, c.predictionWidth);
        m_layers.push_back(std::move(layer));
    }
    m_encoderProjection = reader.linear(u"joint.enc"_s, c.jointWidth, c.encoderWidth);
    m_predictionProjection = reader.linear(u"joint.pred"_s, c.jointWidth, c.predictionWidth);
    m_output = reader.linear(u"joint.joint_net.2"_s, c.logitCount(), c.jointWidth);
}

ParakeetTDTDecoder::~ParakeetTDTDecoder() = default;

ParakeetTDTState ParakeetTDTDecoder::freshState() const
{
    ParakeetTDTState state;
    state.hidden.assign(size_t(m_config.layers), std::vector<float>(size_t(m_config.predictionWidth), 0.0f));
    state.cell = state.hidden;
    state.lastToken = m_config.blank();
    return state;
}

void ParakeetTDTDecoder::checkState(const ParakeetTDTState &state) const
{
    const auto rightWidths = [&](const std::vector<std::vector<float>> &layers) {
        return layers.size() == size_t(m_config.layers)
            && std::all_of(layers.begin(), layers.end(),
                [&](const std::vector<float> &values) { return values.size() == size_t(m_config.predictionWidth); });
    };
    if (!rightWidths(state.hidden) || !rightWidths(state.cell))
        throw std::invalid_argument("the decoder state's layers or widths differ from the decoder's");
    if (state.lastToken < 0 || state.lastToken > m_config.blank())
        throw std::invalid_argument("the decoder state's last token is outside the vocabulary");
}

// Reads state.lastToken: state's LSTM values become those after it; output gets the last layer's.
void ParakeetTDTDecoder::step(ParakeetTDTState &state, float *output, Scratch &scratch) const
{
    const size_t width = size_t(m_config.predictionWidth);
    float *input = scratch.input.data();
    const kernels::Rows &embedding = m_embedding.weight;
    if (embedding.storage == kernels::Storage::F32)
        std::memcpy(input, embedding.row(size_t(state.lastToken)), width * sizeof(float));
    else
        for (size_t column = 0; column < width; ++column)
            input[column] = embedding.at(size_t(state.lastToken), column);
    for (size_t index = 0; index < m_layers.size(); ++index) {
        const Layer &layer = m_layers[index];
        float *gates = scratch.gates.data();
        float *recurrent = scratch.recurrent.data();
        std::vector<float> &hidden = state.hidden[index];
        std::vector<float> &cell = state.cell[index];
        const int rows = int(4 * width);
        kernels::gemmNT(m_pool, 1, rows, int(width), input, width, layer.input.weight, layer.input.bias.data(), gates,
            size_t(rows));
        kernels::gemmNT(m_pool, 1, rows, int(width), hidden.data(), width, layer.recurrent.weight,
            layer.recurrent.bias.data(), recurrent, size_t(rows));
        // PyTorch's gate order: input, forget, cell candidate, output.
        for (size_t j = 0; j < width; ++j) {
            const float in = sigmoid(gates[j] + recurrent[j]);
            const float forget = sigmoid(gates[width + j] + recurrent[width + j]);
            const float candidate = std::tanh(gates[2 * width + j] + recurrent[2 * width + j]);
            const float out = sigmoid(gates[3 * width + j] + recurrent[3 * width + j]);
            cell[j] = forget * cell[j] + in * candidate;
            hidden[j] = out * std::tanh(cell[j]);
        }
        std::memcpy(input, hidden.data(), width * sizeof(float));
    }
    if (output)
        std::memcpy(output, input, width * sizeof(float));
}

void ParakeetTDTDecoder::jointInto(
    const float *projectedFrame, const float *projectedPrediction, float *logits, Scratch &scratch) const
{
    const int width = m_config.jointWidth;
    float *hidden = scratch.hidden.data();
    for (int j = 0; j < width; ++j)
        hidden[j] = std::max(0.0f, projectedFrame[j] + projectedPrediction[j]);
    kernels::gemmNT(m_pool, 1, m_output.rows, width, hidden, size_t(width), m_output.weight, m_output.bias.data(),
        logits, size_t(m_output.rows));
}

ParakeetTDTDecoder::Prediction ParakeetTDTDecoder::predict(const ParakeetTDTState &state) const
{
    checkState(state);
    Scratch scratch(m_config);
    Prediction prediction { std::vector<float>(size_t(m_config.predictionWidth)), state };
    step(prediction.state, prediction.output.data(), scratch);
    return prediction;
}

std::vector<float> ParakeetTDTDecoder::projectEncoder(std::span<const float> encoderFrames, int frames) const
{
    if (frames < 0 || encoderFrames.size() != size_t(frames) * size_t(m_config.encoderWidth))
        throw std::invalid_argument("the encoder frames' size differs from frames × the encoder width");
    std::vector<float> projected(size_t(frames) * size_t(m_config.jointWidth));
    if (frames > 0)
        kernels::gemmNT(m_pool, frames, m_config.jointWidth, m_config.encoderWidth, encoderFrames.data(),
            size_t(m_config.encoderWidth), m_encoderProjection.weight, m_encoderProjection.bias.data(),
            projected.data(), size_t(m_config.jointWidth));
    return projected;
}

std::vector<float> ParakeetTDTDecoder::projectPrediction(std::span<const float> predictionOutput) const
{
    if (predictionOutput.size() != size_t(m_config.predictionWidth))
        throw std::invalid_argument("the prediction output's size differs from the prediction width");
    std::vector<float> projected(size_t(m_config.jointWidth));
    kernels::gemmNT(m_pool, 1, m_config.jointWidth, m_config.predictionWidth, predictionOutput.data(),
        predictionOutput.size(), m_predictionProjection.weight, m_predictionProjection.bias.data(), projected.data(),
        projected.size());
    return projected;
}

std::vector<float> ParakeetTDTDecoder::joint(
    std::span<const float> projectedFrame, std::span<const float> projectedPrediction) const
{
    if (projectedFrame.size() != size_t(m_config.jointWidth)
        || projectedPrediction.size() != size_t(m_config.jointWidth))
        throw std::invalid_argument("a projected input's size differs from the joint width");
    Scratch scratch(m_config);
    std::vector<float> logits(size_t(m_config.logitCount()));
    jointInto(projectedFrame.data(), projectedPrediction.data(), logits.data(), scratch);
    return logits;
}

std::vector<int> ParakeetTDTDecoder::decode(
    std::span<const float> encoderFrames, int frames, ParakeetTDTState &state) const
{
    checkState(state);
    const std::vector<float> projectedFrames = projectEncoder(encoderFrames, frames);
    const ParakeetTDTConfig &c = m_config;
    const int tokenCount = c.vocabulary + 1;
    Scratch scratch(c);
    // `carried` is the context as it will be handed back: the LSTM before reading its last
    // token. `read` is the LSTM after reading it, whose output the joint sees; it is computed
    // only when a frame needs it.
    ParakeetTDTState carried = state, read;
    bool haveRead = false;
    std::vector<float> output(size_t(c.predictionWidth)), projectedPrediction;
    std::vector<float> logits(size_t(c.logitCount()));
    std::vector<int> tokens;
    int t = 0, emittedHere = 0;
    while (t < frames) {
        if (!haveRead) {
            read = carried;
            step(read, output.data(), scratch);
            projectedPrediction = projectPrediction(output);
            haveRead = true;
        }
        jointInto(projectedFrames.data() + size_t(t) * size_t(c.jointWidth), projectedPrediction.data(), logits.data(),
            scratch);
        const int token = argmax(logits.data(), tokenCount);
        const int duration = c.durations[size_t(argmax(logits.data() + tokenCount, int(c.durations.size())))];
        if (token == c.blank()) {
            // A blank always moves on: one that claims no duration would repeat forever.
            t += std::max(duration, 1);
            emittedHere = 0;
            continue;
        }
        tokens.push_back(token);
        carried = std::move(read);
        carried.lastToken = token;
        haveRead = false;
        if (duration > 0) {
            t += duration;
            emittedHere = 0;
        } else if (++emittedHere >= c.maxSymbols) {
            ++t;
            emittedHere = 0;
        }
    }
    state = std::move(carried);
    return tokens;
}

} // namespace velmora
