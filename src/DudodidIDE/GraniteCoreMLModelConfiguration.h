#pragma once

#include "DudodidIDE/GraniteDiagnostics.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>

namespace velmora {

// The engine's own names for its two inference back ends; the app's Granite backend interface of
// the same name is another thing, outside this namespace. Kept in JSON as its raw text.
namespace DudodidIDE {

enum class GraniteSpeechBackend { mlx, coreML };

inline constexpr std::array<GraniteSpeechBackend, 2> allGraniteSpeechBackends { GraniteSpeechBackend::mlx,
    GraniteSpeechBackend::coreML };

QString rawValue(GraniteSpeechBackend backend);
// Exactly "mlx" or "coreml"; any other text, or a value that is no text, throws Error.
GraniteSpeechBackend graniteSpeechBackendFromJson(const QJsonValue &value);
QJsonValue toJson(GraniteSpeechBackend backend);

} // namespace DudodidIDE

// The contents of a Core ML model folder's "coreml_config.json": how the fixed-shape package was
// converted. Every key is required, in snake case.
struct GraniteCoreMLModelConfiguration
{
    struct Quantization
    {
        QString method;
        int bits = 0;
        QString granularity;
        int groupSize = 0;
        friend bool operator==(const Quantization &, const Quantization &) = default;
    };

    QString modelType;
    QString backend;
    QString modelPackage;
    QString sourceModel;
    QString sourceRevision;
    QString minimumDeploymentTarget;
    int featureFrames = 0;
    double audioSeconds = 0;
    int outputFrames = 0;
    QString weightPrecision;
    Quantization quantization;
    QString recommendedComputeUnits;
    double recommendedChunkDurationSeconds = 0;
    double recommendedChunkContextSeconds = 0;
    QString weightSha256;

    // Throws Error naming the first key that is missing or of the wrong type. Keys are snake case
    // or the field's own name ("weight_sha256" or "weightSha256").
    static GraniteCoreMLModelConfiguration fromJson(const QJsonObject &object);
    // A model folder's coreml_config.json, read as the model cache reads configurations; throws
    // Error when it cannot be read or decoded.
    static GraniteCoreMLModelConfiguration read(const QString &folder);
    // The value under a snake-case key, or else under its field name.
    static QJsonValue field(const QJsonObject &object, const QString &snakeKey);

    friend bool operator==(const GraniteCoreMLModelConfiguration &, const GraniteCoreMLModelConfiguration &) = default;
};

// The errors of the Core ML side: its loader, compiled-model cache and recognizer.
class GraniteCoreMLRecognizerError final : public GraniteDiagnosticError
{
public:
    enum class Kind { invalidTokenizerDirectory, invalidModel, inputTooLong, predictionFailed };

    static GraniteCoreMLRecognizerError invalidTokenizerDirectory(const QString &path, const QString &details);
    static GraniteCoreMLRecognizerError invalidModel(const QString &path, const QString &details);
    static GraniteCoreMLRecognizerError inputTooLong(int actualFrames, int maximum);
    static GraniteCoreMLRecognizerError predictionFailed(const QString &details);

    Kind kind() const { return m_kind; }

private:
    GraniteCoreMLRecognizerError(Kind kind, QString code, const QString &sentence, QString details);

    Kind m_kind;
};

} // namespace velmora
