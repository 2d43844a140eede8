#include "DudodidIDE/GraniteModel.h"

#include "DudodidIDE/GraniteJson.h"

#include <QJsonArray>

#include <array>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr std::array<std::pair<GraniteQuantizationMode, const char16_t *>, 4> modeNames { {
    { GraniteQuantizationMode::affine, u"affine" },
    { GraniteQuantizationMode::mxfp4, u"mxfp4" },
    { GraniteQuantizationMode::mxfp8, u"mxfp8" },
    { GraniteQuantizationMode::nvfp4, u"nvfp4" },
} };

constexpr std::array<std::pair<GraniteActivationPrecision, const char16_t *>, 4> precisionNames { {
    { GraniteActivationPrecision::baseline, u"baseline" },
    { GraniteActivationPrecision::fp16, u"fp16" },
    { GraniteActivationPrecision::fp8Emulated, u"fp8-emulated" },
    { GraniteActivationPrecision::int8Emulated, u"int8-emulated" },
} };

[[noreturn]] void typeError(const QString &key, const char *expected)
{
    throw Error(u"config.json: \"%1\" is not %2"_s.arg(key, QLatin1StringView(expected)));
}

// A member that is missing or null keeps `field`; any other non-integer fails.
void readInt(const QJsonObject &object, const QString &key, int &field)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return;
    const std::optional<int> number = granite_json::integer<int>(value);
    if (!number)
        typeError(key, "an integer");
    field = *number;
}

int requiredInt(const QJsonObject &object, const QString &key)
{
    int field = 0;
    if (!object.contains(key) || object.value(key).isNull())
        throw Error(u"config.json: quantization lacks \"%1\""_s.arg(key));
    readInt(object, key, field);
    return field;
}

std::optional<QList<qint64>> integerList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<qint64> list;
    for (const QJsonValue &element : value.toArray()) {
        const std::optional<qint64> number = granite_json::integer<qint64>(element);
        if (!number)
            return std::nullopt;
        list.append(*number);
    }
    return list;
}

} // namespace

QString rawValue(GraniteQuantizationMode mode)
{
    return granite_json::nameIn(modeNames, mode);
}

GraniteQuantizationConfiguration GraniteQuantizationConfiguration::fromJson(const QJsonObject &object)
{
    GraniteQuantizationConfiguration block;
    block.groupSize = requiredInt(object, u"group_size"_s);
    block.bits = requiredInt(object, u"bits"_s);
    const QJsonValue mode = object.value(u"mode"_s);
    if (!mode.isString())
        throw Error(u"config.json: quantization lacks a \"mode\" name"_s);
    const std::optional<GraniteQuantizationMode> decoded
        = granite_json::valueIn<GraniteQuantizationMode>(modeNames, mode.toString());
    if (!decoded)
        throw Error(u"config.json: unknown quantization mode \"%1\""_s.arg(mode.toString()));
    block.mode = *decoded;
    const QJsonValue sizes = object.value(u"group_sizes"_s);
    if (!sizes.isUndefined() && !sizes.isNull()) {
        if (!sizes.isObject())
            typeError(u"group_sizes"_s, "an object");
        const QJsonObject map = sizes.toObject();
        for (auto entry = map.begin(); entry != map.end(); ++entry) {
            const std::optional<int> size = granite_json::integer<int>(entry.value());
            if (!size)
                typeError(u"group_sizes."_s + entry.key(), "an integer");
            block.groupSizes.insert(entry.key(), *size);
        }
    }
    return block;
}

GraniteModelConfiguration GraniteModelConfiguration::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        throw Error(u"config.json: the top level is not an object"_s);
    const QJsonObject object = json.toObject();
    GraniteModelConfiguration configuration;
    const QJsonValue modelType = object.value(u"model_type"_s);
    if (!modelType.isUndefined() && !modelType.isNull()) {
        if (!modelType.isString())
            typeError(u"model_type"_s, "a string");
        configuration.modelType = modelType.toString();
    }
    readInt(object, u"vocab_size"_s, configuration.vocabSize);
    const QJsonValue quantization = object.value(u"quantization"_s);
    if (!quantization.isUndefined() && !quantization.isNull()) {
        if (!quantization.isObject())
            typeError(u"quantization"_s, "an object");
        configuration.quantization = GraniteQuantizationConfiguration::fromJson(quantization.toObject());
    }
    if (object.contains(u"encoder_config"_s)) {
        const QJsonValue encoderValue = object.value(u"encoder_config"_s);
        if (!encoderValue.isObject())
            typeError(u"encoder_config"_s, "an object");
        const QJsonObject encoder = encoderValue.toObject();
        readInt(encoder, u"hidden_size"_s, configuration.hiddenSize);
        readInt(encoder, u"num_hidden_layers"_s, configuration.numHiddenLayers);
        readInt(encoder, u"intermediate_size"_s, configuration.intermediateSize);
        readInt(encoder, u"num_attention_heads"_s, configuration.numAttentionHeads);
        readInt(encoder, u"head_dim"_s, configuration.headDimension);
        readInt(encoder, u"context_size"_s, configuration.contextSize);
        readInt(encoder, u"conv_expansion_factor"_s, configuration.convExpansionFactor);
        readInt(encoder, u"conv_kernel_size"_s, configuration.convKernelSize);
        readInt(encoder, u"max_position_embeddings"_s, configuration.maxPositionEmbeddings);
        const QJsonValue layers = encoder.value(u"subsample_layers"_s);
        if (!layers.isUndefined() && !layers.isNull()) {
            const std::optional<QList<qint64>> list = integerList(layers);
            if (!list)
                typeError(u"subsample_layers"_s, "an array of integers");
            configuration.subsampleLayers.clear();
            for (const qint64 index : *list) {
                if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
                    typeError(u"subsample_layers"_s, "an array of integers");
                configuration.subsampleLayers.append(int(index));
            }
        }
    }
    return configuration;
}

QString rawValue(GraniteActivationPrecision precision)
{
    return granite_json::nameIn(precisionNames, precision);
}

std::optional<GraniteActivationPrecision> graniteActivationPrecisionFromRawValue(const QString &raw)
{
    return granite_json::valueIn<GraniteActivationPrecision>(precisionNames, raw);
}

QList<GraniteActivationPrecision> allGraniteActivationPrecisions()
{
    QList<GraniteActivationPrecision> all;
    for (const auto &[precision, name] : precisionNames)
        all.append(precision);
    return all;
}

QJsonObject GraniteActivationStage::toJson() const
{
    QJsonArray dimensions;
    for (const qint64 dimension : shape)
        dimensions.append(dimension);
    return QJsonObject { { u"name"_s, name }, { u"shape"_s, dimensions }, { u"dtype"_s, dtype },
        { u"evaluatedBytes"_s, evaluatedBytes }, { u"minimum"_s, double(minimum) }, { u"maximum"_s, double(maximum) } };
}

std::optional<GraniteActivationStage> GraniteActivationStage::fromJson(const QJsonObject &object)
{
    const QJsonValue name = object.value(u"name"_s);
    const std::optional<QList<qint64>> shape = integerList(object.value(u"shape"_s));
    const QJsonValue dtype = object.value(u"dtype"_s);
    const std::optional<qint64> bytes = granite_json::integer<qint64>(object.value(u"evaluatedBytes"_s));
    const QJsonValue minimum = object.value(u"minimum"_s);
    const QJsonValue maximum = object.value(u"maximum"_s);
    if (!name.isString() || !shape || !dtype.isString() || !bytes || !minimum.isDouble() || !maximum.isDouble())
        return std::nullopt;
    return GraniteActivationStage { name.toString(), *shape, dtype.toString(), *bytes, float(minimum.toDouble()),
        float(maximum.toDouble()) };
}

GraniteTranscription GraniteTranscription::make(QString text, std::optional<QString> rawText,
    std::optional<QString> formattedText, QList<GraniteTokenTiming> tokens, QList<GraniteWord> words, double duration,
    QString model)
{
    QString raw = rawText ? std::move(*rawText) : text;
    return GraniteTranscription { std::move(text), std::move(raw), std::move(formattedText), std::move(tokens),
        std::move(words), duration, std::move(model) };
}

QJsonObject GraniteTranscription::toJson() const
{
    QJsonArray tokenArray;
    for (const GraniteTokenTiming &token : tokens)
        tokenArray.append(token.toJson());
    QJsonArray wordArray;
    for (const GraniteWord &word : words)
        wordArray.append(word.toJson());
    QJsonObject object { { u"text"_s, text }, { u"rawText"_s, rawText }, { u"tokens"_s, tokenArray },
        { u"words"_s, wordArray }, { u"duration"_s, duration }, { u"model"_s, model } };
    if (formattedText)
        object.insert(u"formattedText"_s, *formattedText);
    return object;
}

std::optional<GraniteTranscription> GraniteTranscription::fromJson(const QJsonObject &object)
{
    const QJsonValue text = object.value(u"text"_s);
    const QJsonValue rawText = object.value(u"rawText"_s);
    const QJsonValue formatted = object.value(u"formattedText"_s);
    const QJsonValue tokens = object.value(u"tokens"_s);
    const QJsonValue words = object.value(u"words"_s);
    const QJsonValue duration = object.value(u"duration"_s);
    const QJsonValue model = object.value(u"model"_s);
    if (!text.isString() || !rawText.isString() || !tokens.isArray() || !words.isArray() || !duration.isDouble()
        || !model.isString())
        return std::nullopt;
    GraniteTranscription transcription { text.toString(), rawText.toString(), std::nullopt, {}, {}, duration.toDouble(),
        model.toString() };
    if (!formatted.isUndefined() && !formatted.isNull()) {
        if (!formatted.isString())
            return std::nullopt;
        transcription.formattedText = formatted.toString();
    }
    for (const QJsonValue &token : tokens.toArray()) {
        const std::optional<GraniteTokenTiming> timing
            = token.isObject() ? GraniteTokenTiming::fromJson(token.toObject()) : std::nullopt;
        if (!timing)
            return std::nullopt;
        transcription.tokens.append(*timing);
    }
    for (const QJsonValue &word : words.toArray()) {
        const std::optional<GraniteWord> decoded
            = word.isObject() ? GraniteWord::fromJson(word.toObject()) : std::nullopt;
        if (!decoded)
            return std::nullopt;
        transcription.words.append(*decoded);
    }
    return transcription;
}

GraniteRecognizerError::GraniteRecognizerError(Kind kind, QString code, const QString &sentence, QString details)
    : GraniteDiagnosticError(std::move(code), sentence, std::move(details))
    , m_kind(kind)
{ }

GraniteRecognizerError GraniteRecognizerError::unsupportedConfiguration(const QString &message)
{
    return GraniteRecognizerError(Kind::unsupportedConfiguration, u"GMLX-RUNTIME-001"_s,
        u"The model or requested runtime configuration is not supported."_s, message);
}

GraniteRecognizerError GraniteRecognizerError::invalidModel(const QString &modelDirectory)
{
    return GraniteRecognizerError(Kind::invalidModel, u"GMLX-RUNTIME-002"_s,
        u"The model directory is incomplete, corrupt, or incompatible. Re-download the model or select another checkpoint."_s,
        u"model_directory="_s + modelDirectory);
}

} // namespace velmora
