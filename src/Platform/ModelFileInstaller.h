#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/WhisperRuntime.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class ModelHubClient;

class ModelInstallError final : public Error
{
public:
    using Error::Error;
};

// Puts a model's files in place so that a half-finished download never counts as installed:
// every file of the manifest is fetched at the pinned revision into a temporary folder beside
// the target, checked against its size and SHA-256, a marker naming the revision is written
// last, and only then is the folder renamed into place. Any failure or cancellation removes the
// temporary folder and leaves an existing installation untouched.
namespace ModelFileInstaller {

// <modelsRoot>/<repository>/<folder>
QString installedFolder(const QString &modelsRoot, const WhisperModelManifest &manifest);
// The marker file's name inside an installed folder.
QString markerName();

// Why a manifest is unsafe or unusable (a revision that is not a 40-hex commit, a repository
// that is not owner/name, a file path that is absolute, empty or climbs out with ".."); empty
// when it is fine.
QString manifestProblem(const WhisperModelManifest &manifest);

// The marker names the manifest's revision and every file is there with its size.
bool isInstalled(const QString &modelsRoot, const WhisperModelManifest &manifest);

// Installs (or finds installed) and returns the folder. `progress` gets the completed fraction
// of the manifest's total bytes, ending at 1.
QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    QString modelsRoot, std::function<void(double)> progress);

} // namespace ModelFileInstaller

} // namespace velmora
