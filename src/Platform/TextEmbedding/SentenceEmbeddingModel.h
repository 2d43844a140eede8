#pragma once

#include "Platform/Async/TaskContext.h"
#include "Platform/WhisperRuntime.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class ModelHubClient;

// The English sentence-embedding model the app downloads on first need: a published
// sentence-transformers checkpoint at a pinned commit, each file checked against the digest the
// hub lists for that commit, installed by ModelFileInstaller under the user's data folder.
namespace SentenceEmbeddingModel {

WhisperModelManifest manifest();
// <generic data>/Brindove/SentenceEmbedding
QString defaultRoot();
// Where the installed files are under `root`.
QString folder(const QString &root);
// Answered at once, without hashing (ModelFileInstaller's marker).
bool isInstalled(const QString &root);
// Downloads and verifies the files into `root` (or finds them installed) and returns folder().
// Throws ModelInstallError, ModelHubError or CancellationError.
QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, QString root,
    std::function<void(double)> progress, std::function<void(qint64 received, qint64 total)> bytes = {});

} // namespace SentenceEmbeddingModel

} // namespace velmora
