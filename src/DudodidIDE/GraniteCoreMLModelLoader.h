#pragma once

#include "DudodidIDE/GraniteCoreMLModelConfiguration.h"
#include "DudodidIDE/GraniteModelDownload.h"

#include <QString>

#include <optional>

namespace velmora {

// A Core ML model folder as loaded: the folder (also the tokenizer's), the package inside it and
// its conversion record.
struct GraniteCoreMLModelArtifact
{
    QString directory;
    QString modelURL; // the package
    QString tokenizerURL; // config.json and the tokenizer files: the folder itself
    GraniteCoreMLModelConfiguration configuration;
};

namespace GraniteCoreMLModelLoader {

// The catalogue's default Core ML speech model.
QString defaultModelID();

// Reads and checks a local model folder: its coreml_config.json, its model type and back end,
// a package that stays inside it, and the model cache's Core ML checks. Throws
// GraniteCoreMLRecognizerError::invalidModel.
GraniteCoreMLModelArtifact load(const QString &directory);

// A model source as its artifact: an absolute path at which something exists is loaded as it is,
// never downloaded; any other text names a Core ML model, found complete in the storage or
// downloaded into it first. The token is checked before and after the download:
// GraniteOperationError::cancelled("Core ML model loading"). The download's errors pass through.
GraniteCoreMLModelArtifact load(const QString &source, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const GraniteModelCache::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken,
    const GraniteHubConnection &hub = GraniteHubConnection::standard());

} // namespace GraniteCoreMLModelLoader

} // namespace velmora
