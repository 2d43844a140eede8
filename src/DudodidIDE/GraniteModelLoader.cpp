#include "DudodidIDE/GraniteModelLoader.h"

#include "DudodidIDE/GraniteModelRuntime.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Platform/ModelFileInstaller.h"

using namespace Qt::StringLiterals;

namespace velmora::GraniteModelLoader {

QString defaultModelID()
{
    return u"brindove/granite-speech-5.0-470m-turboctc-mlx-q8"_s;
}

QString installedFolder(const GraniteModelStorage &storage, const WhisperModelManifest &manifest)
{
    return ModelFileInstaller::installedFolder(storage.modelsDirectory(), manifest);
}

WhisperModelManifest manifest(const GraniteModelRuntime &runtime, const QString &modelID)
{
    std::optional<WhisperModelManifest> found = runtime.modelManifest(modelID);
    if (!found)
        throw GraniteEngineError(u"No verified download of the Granite model %1 is known."_s.arg(modelID));
    if (found->repository != modelID)
        throw GraniteEngineError(u"The download of the Granite model %1 names another repository."_s.arg(modelID));
    return *found;
}

QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    GraniteModelStorage storage, std::function<void(double)> progress)
{
    co_return co_await ModelFileInstaller::install(
        context, hub, std::move(manifest), storage.modelsDirectory(), std::move(progress));
}

} // namespace velmora::GraniteModelLoader
