#pragma once

#include "DudodidIDE/GraniteModel.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QMap>
#include <QString>

#include <memory>

namespace velmora {

// A speech checkpoint read from its folder: the configuration and every tensor by name, mapped
// from model.safetensors (the views stay valid while the artifact or a copy of it lives).
struct GraniteModelArtifact
{
    QString directory;
    GraniteModelConfiguration configuration;
    qsizetype tensorCount = 0;
    QMap<QString, TensorView> weights;
    std::shared_ptr<const SafetensorsFile> file;

    QString weightsPath() const; // directory + "model.safetensors"
};

// Reading the Granite speech checkpoints.
namespace GraniteModelLoader {

// The hub repository of the default speech model.
QString defaultModelID(); // "brindove/granite-speech-5.0-470m-turboctc-mlx-q8"

// Reads and checks a checkpoint folder: its files, configuration ranges, every tensor of the
// encoder's table by presence, shape and type (an unknown tensor is refused), for a quantized
// checkpoint the packed shapes, and that every float weight is a finite number. Throws
// GraniteRecognizerError or GraniteOperationError.
GraniteModelArtifact load(const QString &directory);
// The same checks without reading a weight: the configuration and the weights file's header only
// (the file is mapped, its data pages stay untouched), so a large model is judged at once.
GraniteModelArtifact inspect(const QString &directory);

// Shapes only; throws GraniteRecognizerError::unsupportedConfiguration.
void validateQuantizedWeightShapes(
    const QMap<QString, QList<qint64>> &shapes, const GraniteQuantizationConfiguration &configuration);

// Ranges the network needs: positive sizes, P >= context - 1, subsampling layers that exist.
void validateConfiguration(const GraniteModelConfiguration &configuration);

} // namespace GraniteModelLoader

} // namespace velmora
