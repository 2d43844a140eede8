#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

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

    // Throws Error naming the first key that is missing or of the wrong type.
    static GraniteCoreMLModelConfiguration fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteCoreMLModelConfiguration &, const GraniteCoreMLModelConfiguration &) = default;
};

} // namespace velmora
