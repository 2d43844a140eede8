/*
 * Turns a model source or a local folder into an artifact whose configuration and package have
 * been checked. The longer load first resolves the source to a folder and then hands it to the
 * shorter one, so both go through the same checks.
 */
#include "DudodidIDE/GraniteCoreMLModelLoader.h"

#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteModelCatalog.h"
#include "DudodidIDE/GraniteModelDownload.h"
#include "Platform/Async/Errors.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora {

QString GraniteCoreMLModelLoader::defaultModelID()
{
    return GraniteModelCatalog::defaultModel(GraniteManagedModelKind::coreMLSpeech).repositoryID;
}

GraniteCoreMLModelArtifact GraniteCoreMLModelLoader::load(const QString &directory)
{
    // Made absolute first, so the artifact does not depend on a later change of the working
    // directory.
    const QString folder = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    GraniteCoreMLModelArtifact artifact { folder, QString(), folder, {} };
    // Every failure to read becomes invalidModel, with the underlying message kept in the details.
    try {
        artifact.configuration = GraniteCoreMLModelConfiguration::read(folder);
    } catch (...) {
        throw GraniteCoreMLRecognizerError::invalidModel(
            folder, u"configuration=coreml_config.json; underlying="_s + errorDescription(std::current_exception()));
    }
    const GraniteCoreMLModelConfiguration &c = artifact.configuration;
    // The package path is looked up only when model type and back end both match; a mismatch
    // leaves it empty and ends in the same error as an incomplete folder.
    const std::optional<QString> package = c.modelType == u"granite_speech5_coreml_ctc"_s && c.backend == u"coreml"_s
        ? GraniteModelCache::coreMLPackagePath(folder, c.modelPackage)
        : std::nullopt;
    if (!package
        || GraniteModelCache::state(folder, GraniteManagedModelKind::coreMLSpeech)
            != GraniteModelCacheState::downloaded)
        throw GraniteCoreMLRecognizerError::invalidModel(
            folder, GraniteModelCache::cacheValidationDetails(folder, GraniteManagedModelKind::coreMLSpeech));
    artifact.modelURL = *package;
    return artifact;
}

GraniteCoreMLModelArtifact GraniteCoreMLModelLoader::load(const QString &source, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const GraniteModelCache::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken, const GraniteHubConnection &hub)
{
    // Errors from resolving the source pass through unchanged.
    return load(GraniteModelLoader::resolveSource(source, GraniteManagedModelKind::coreMLSpeech,
        u"Core ML model loading"_s, storage, hfToken, cancellationToken, progressHandler, hub));
}

} // namespace velmora
