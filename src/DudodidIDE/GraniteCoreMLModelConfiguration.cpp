/*
 * Reads a model folder's coreml_config.json into a typed structure and builds the errors of the
 * Core ML side. Control runs from read through fromJson to the small typed getters, which look
 * each key up with field and end in missing when the value does not fit. Only presence and type
 * are checked here, so a caller has to judge the values themselves. The back end names are
 * converted through one function in both directions.
 */
#include "DudodidIDE/GraniteCoreMLModelConfiguration.h"

#include "DudodidIDE/GraniteJson.h"
#include "DudodidIDE/GraniteModelCache.h"
#include "Platform/Async/Errors.h"

#include <QJsonDocument>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Never returns, which lets the getters use their value right after the check.
[[noreturn]] void missing(const QString &key, const char *type)
{
    throw Error(u"coreml_config.json: \"%1\" is missing or not %2"_s.arg(key, QLatin1StringView(type)));
}

QString text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = GraniteCoreMLModelConfiguration::field(object, key);
    if (!value.isString())
        missing(key, "a string");
    return value.toString();
}

int whole(const QJsonObject &object, const QString &key)
{
    const std::optional<int> value = granite_json::integer<int>(GraniteCoreMLModelConfiguration::field(object, key));
    if (!value)
        missing(key, "an integer");
    return *value;
}

// Whole numbers pass too, since Qt's JSON values report every number as a double.
double number(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = GraniteCoreMLModelConfiguration::field(object, key);
    if (!value.isDouble())
        missing(key, "a number");
    return value.toDouble();
}

} // namespace

GraniteCoreMLModelConfiguration GraniteCoreMLModelConfiguration::read(const QString &folder)
{
    QJsonParseError error;
    const QJsonDocument document
        = QJsonDocument::fromJson(GraniteModelCache::configurationBytes(folder + u"/coreml_config.json"_s), &error);
    // A failed parse leaves a null document, so this one test refuses broken text as well as a
    // top-level array.
    if (!document.isObject())
        throw Error(u"coreml_config.json is not a JSON object: "_s + error.errorString());
    return fromJson(document.object());
}

// The snake-case key wins whenever it is present, even if its value has the wrong type. Otherwise
// the name is rebuilt by dropping underscores and raising the letter after each: "feature_frames"
// becomes "featureFrames", while the digits in "weight_sha256" stay as they are. A leading
// underscore raises nothing. With neither key present the result is an undefined value, which the
// getters refuse.
QJsonValue GraniteCoreMLModelConfiguration::field(const QJsonObject &object, const QString &snakeKey)
{
    if (object.contains(snakeKey))
        return object.value(snakeKey);
    QString name;
    bool upper = false;
    for (const QChar c : snakeKey) {
        if (c == u'_') {
            upper = !name.isEmpty();
            continue;
        }
        name += upper ? c.toUpper() : c;
        upper = false;
    }
    return object.value(name);
}

namespace DudodidIDE {

QString rawValue(GraniteSpeechBackend backend)
{
    return backend == GraniteSpeechBackend::mlx ? u"mlx"_s : u"coreml"_s;
}

// Compares with rawValue for each listed back end, so a new one must be added both to that array
// and to rawValue before it can be read back. Case counts: "MLX" throws.
GraniteSpeechBackend graniteSpeechBackendFromJson(const QJsonValue &value)
{
    for (const GraniteSpeechBackend backend : allGraniteSpeechBackends)
        if (value.isString() && value.toString() == rawValue(backend))
            return backend;
    throw Error(u"the speech backend must be \"mlx\" or \"coreml\""_s);
}

QJsonValue toJson(GraniteSpeechBackend backend)
{
    return rawValue(backend);
}

} // namespace DudodidIDE

// Quantization is tested first, so its absence is reported before that of any other key. Its name
// has no underscore, hence both spellings are the same and a plain lookup is enough.
GraniteCoreMLModelConfiguration GraniteCoreMLModelConfiguration::fromJson(const QJsonObject &object)
{
    const QJsonValue quantization = object.value(u"quantization"_s);
    if (!quantization.isObject())
        missing(u"quantization"_s, "an object");
    const QJsonObject q = quantization.toObject();
    GraniteCoreMLModelConfiguration c;
    c.modelType = text(object, u"model_type"_s);
    c.backend = text(object, u"backend"_s);
    c.modelPackage = text(object, u"model_package"_s);
    c.sourceModel = text(object, u"source_model"_s);
    c.sourceRevision = text(object, u"source_revision"_s);
    c.minimumDeploymentTarget = text(object, u"minimum_deployment_target"_s);
    c.featureFrames = whole(object, u"feature_frames"_s);
    c.audioSeconds = number(object, u"audio_seconds"_s);
    c.outputFrames = whole(object, u"output_frames"_s);
    c.weightPrecision = text(object, u"weight_precision"_s);
    // A braced list is evaluated from left to right, so the first bad key in it is the one named.
    // The message holds the inner key alone, such as "bits".
    c.quantization
        = { text(q, u"method"_s), whole(q, u"bits"_s), text(q, u"granularity"_s), whole(q, u"group_size"_s) };
    c.recommendedComputeUnits = text(object, u"recommended_compute_units"_s);
    c.recommendedChunkDurationSeconds = number(object, u"recommended_chunk_duration_seconds"_s);
    c.recommendedChunkContextSeconds = number(object, u"recommended_chunk_context_seconds"_s);
    c.weightSha256 = text(object, u"weight_sha256"_s);
    return c;
}

// Not explicit, because the factories below return braced lists. Each of them fixes kind, code and
// sentence together, leaving only the details to vary.
GraniteCoreMLRecognizerError::GraniteCoreMLRecognizerError(
    Kind kind, QString code, const QString &sentence, QString details)
    : GraniteDiagnosticError(std::move(code), sentence, std::move(details))
    , m_kind(kind)
{ }

GraniteCoreMLRecognizerError GraniteCoreMLRecognizerError::invalidTokenizerDirectory(
    const QString &path, const QString &details)
{
    return { Kind::invalidTokenizerDirectory, u"GMLX-COREML-001"_s,
        u"The Granite tokenizer directory is incomplete or incompatible."_s,
        u"tokenizer_directory="_s + path + u"; "_s + details };
}

GraniteCoreMLRecognizerError GraniteCoreMLRecognizerError::invalidModel(const QString &path, const QString &details)
{
    return { Kind::invalidModel, u"GMLX-COREML-002"_s, u"The Core ML Granite model is incomplete or incompatible."_s,
        u"model="_s + path + u"; "_s + details };
}

// The details keep both numbers: 3100 frames against 3000 give "actual_feature_frames=3100;
// maximum_feature_frames=3000".
GraniteCoreMLRecognizerError GraniteCoreMLRecognizerError::inputTooLong(int actualFrames, int maximum)
{
    return { Kind::inputTooLong, u"GMLX-COREML-003"_s,
        u"The audio chunk is too long for this fixed-shape Core ML model. Reduce the chunk duration."_s,
        u"actual_feature_frames=%1; maximum_feature_frames=%2"_s.arg(actualFrames).arg(maximum) };
}

GraniteCoreMLRecognizerError GraniteCoreMLRecognizerError::predictionFailed(const QString &details)
{
    return { Kind::predictionFailed, u"GMLX-COREML-004"_s, u"Core ML speech inference failed."_s, details };
}

} // namespace velmora
