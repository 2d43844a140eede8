#pragma once

#include "DudodidIDE/GraniteCTCDecoder.h"
#include "DudodidIDE/GraniteDiagnostics.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace velmora {

struct PunctuationFormattingResult;

enum class GraniteQuantizationMode { affine, mxfp4, mxfp8, nvfp4 };

QString rawValue(GraniteQuantizationMode mode);

// The "quantization" block of a checkpoint's config.json.
struct GraniteQuantizationConfiguration
{
    int groupSize = 0;
    int bits = 0;
    GraniteQuantizationMode mode = GraniteQuantizationMode::affine;
    QMap<QString, int> groupSizes; // per module path, in place of groupSize

    int groupSizeFor(const QString &modulePath) const { return groupSizes.value(modulePath, groupSize); }

    // Throws Error naming the member at fault.
    static GraniteQuantizationConfiguration fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteQuantizationConfiguration &, const GraniteQuantizationConfiguration &)
        = default;
};

// A checkpoint's config.json; every member is optional. Values are not range-checked here.
struct GraniteModelConfiguration
{
    QString modelType = QStringLiteral("granite_speech5_ctc");
    int vocabSize = 16384;
    int hiddenSize = 1024;
    int numHiddenLayers = 16;
    int sampleRate = 16000; // never read from the file
    double outputFrameRate = 12.5; // never read from the file
    int intermediateSize = 4096;
    int numAttentionHeads = 8;
    int headDimension = 128;
    int contextSize = 128;
    int convExpansionFactor = 2;
    int convKernelSize = 7;
    QList<int> subsampleLayers { 0, 1 };
    int maxPositionEmbeddings = 512;
    std::optional<GraniteQuantizationConfiguration> quantization;

    // Throws Error on a top level that is no object, a member of the wrong type or a bad block.
    static GraniteModelConfiguration fromJson(const QJsonValue &json);

    friend bool operator==(const GraniteModelConfiguration &, const GraniteModelConfiguration &) = default;
};

enum class GraniteActivationPrecision { baseline, fp16, fp8Emulated, int8Emulated };

QString rawValue(GraniteActivationPrecision precision);
std::optional<GraniteActivationPrecision> graniteActivationPrecisionFromRawValue(const QString &raw);
QList<GraniteActivationPrecision> allGraniteActivationPrecisions();

// One record of the activation audit.
struct GraniteActivationStage
{
    QString name;
    QList<qint64> shape;
    QString dtype;
    qint64 evaluatedBytes = 0;
    float minimum = 0;
    float maximum = 0;

    QJsonObject toJson() const;
    static std::optional<GraniteActivationStage> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteActivationStage &, const GraniteActivationStage &) = default;
};

// The recognizer's result.
struct GraniteTranscription
{
    QString text; // as shown: the recognised text, or the formatted one once applied
    QString rawText;
    std::optional<QString> formattedText;
    QList<GraniteTokenTiming> tokens;
    QList<GraniteWord> words;
    double duration = 0;
    QString model; // the model folder's path

    // rawText defaults to text.
    static GraniteTranscription make(QString text, std::optional<QString> rawText = std::nullopt,
        std::optional<QString> formattedText = std::nullopt, QList<GraniteTokenTiming> tokens = {},
        QList<GraniteWord> words = {}, double duration = 0, QString model = {});

    // A copy showing the formatted text; the words take its whitespace-separated pieces, times
    // kept, only when the counts agree.
    GraniteTranscription applyingFormatting(const PunctuationFormattingResult &result) const;

    QJsonObject toJson() const;
    // None when a required key is missing or a value has the wrong type.
    static std::optional<GraniteTranscription> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteTranscription &, const GraniteTranscription &) = default;
};

// The engine's runtime error ("GMLX-RUNTIME-001", "-002").
class GraniteRecognizerError final : public GraniteDiagnosticError
{
public:
    enum class Kind { unsupportedConfiguration, invalidModel };

    static GraniteRecognizerError unsupportedConfiguration(const QString &message);
    static GraniteRecognizerError invalidModel(const QString &modelDirectory);

    Kind kind() const { return m_kind; }

private:
    GraniteRecognizerError(Kind kind, QString code, const QString &sentence, QString details);

    Kind m_kind;
};

} // namespace velmora
