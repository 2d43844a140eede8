/*
 * Gives runtimes their default answers about installed models. Both queries go through the virtual
 * modelManifest(), so a runtime that supplies a manifest gets matching answers from
 * ModelFileInstaller for whether a model is there and where.
 */
#include "Platform/WhisperRuntime.h"

#include "Platform/ModelFileInstaller.h"

namespace velmora {

WhisperTokenizer::~WhisperTokenizer() = default;
WhisperPipeline::~WhisperPipeline() = default;
WhisperRuntime::~WhisperRuntime() = default;

bool WhisperRuntime::isModelInstalled(const QString &model, const QString &modelsRoot) const
{
    // Without a manifest the installer is not asked and the answer is false.
    const std::optional<WhisperModelManifest> manifest = modelManifest(model);
    return manifest && ModelFileInstaller::isInstalled(modelsRoot, *manifest);
}

QString WhisperRuntime::modelFolder(const QString &model, const QString &modelsRoot) const
{
    const std::optional<WhisperModelManifest> manifest = modelManifest(model);
    return manifest ? ModelFileInstaller::installedFolder(modelsRoot, *manifest) : QString();
}

QString WhisperRuntime::ownModelPath() const
{
    return {};
}

qint64 WhisperModelManifest::totalSize() const
{
    // Files of 100 bytes exact and 50 approximate add up to 150, so one approximate file makes the
    // total an estimate; no files give 0.
    qint64 total = 0;
    for (const WhisperModelFile &file : files)
        total += file.expectedSize();
    return total;
}

WhisperRuntimeError::WhisperRuntimeError(
    QString domain, QString description, QString failureReason, QString recoverySuggestion)
    : Error(std::move(description))
    , m_domain(std::move(domain))
    , m_failureReason(std::move(failureReason))
    , m_recoverySuggestion(std::move(recoverySuggestion))
{ }

} // namespace velmora
