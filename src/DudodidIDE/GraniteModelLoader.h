#pragma once

#include "DudodidIDE/GraniteModel.h"
#include "DudodidIDE/GraniteSafetensors.h"
#include "Platform/Async/TaskContext.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velmora {

class GraniteModelRuntime;
class GraniteModelStorage;
class ModelHubClient;
struct WhisperModelManifest;

// A speech checkpoint read from its folder: the configuration and every tensor by name, mapped
// from model.safetensors (the views stay valid while the artifact or a copy of it lives).
struct GraniteModelArtifact
{
    QString directory;
    GraniteModelConfiguration configuration;
    qsizetype tensorCount = 0;
    QMap<QString, GraniteTensorView> weights;
    std::shared_ptr<const GraniteSafetensorsFile> file;

    QString weightsPath() const; // directory + "model.safetensors"
};

// Finding and fetching the Granite models' files. A model lives in the storage's models folder
// as <owner>/<name>/<folder>, installed by ModelFileInstaller: fetched at the manifest's pinned
// revision into a temporary folder, checked against each file's size and SHA-256, and renamed
// into place only when complete, so a partial download never counts as installed.
namespace GraniteModelLoader {

// The hub repository of the default speech model.
QString defaultModelID(); // "brindove/granite-speech-5.0-470m-turboctc-mlx-q8"

// The folder a model's files are installed in.
QString installedFolder(const GraniteModelStorage &storage, const WhisperModelManifest &manifest);

// The runtime's manifest of `modelID`, or GraniteEngineError when there is none (or the runtime
// cannot run models at all).
WhisperModelManifest manifest(const GraniteModelRuntime &runtime, const QString &modelID);

// Fetches what is missing and returns the verified folder. Use on `hub`'s thread. Throws
// GraniteEngineError, ModelInstallError or ModelHubError.
QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    GraniteModelStorage storage, std::function<void(double)> progress);

// Reads and checks a checkpoint folder: its files, configuration ranges, every tensor of the
// encoder's table by presence, shape and type (an unknown tensor is refused) and, for a quantized
// checkpoint, the packed shapes. Throws GraniteRecognizerError or GraniteOperationError.
GraniteModelArtifact load(const QString &directory);

// Shapes only; throws GraniteRecognizerError::unsupportedConfiguration.
void validateQuantizedWeightShapes(
    const QMap<QString, QList<qint64>> &shapes, const GraniteQuantizationConfiguration &configuration);

// Ranges the network needs: positive sizes, P >= context - 1, subsampling layers that exist.
void validateConfiguration(const GraniteModelConfiguration &configuration);

} // namespace GraniteModelLoader

} // namespace velmora
