#pragma once

#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class GraniteModelRuntime;
class GraniteModelStorage;
class ModelHubClient;
struct WhisperModelManifest;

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

} // namespace GraniteModelLoader

} // namespace velmora
