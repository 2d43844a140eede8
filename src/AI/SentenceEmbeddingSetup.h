#pragma once

#include "Models/AI/BundledSkill.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class BundledSkillEmbeddingIndexStore;
class ModelDownloadStatus;
class NLSkillTextEmbedder;

// Brings the English sentence-embedding model in on first need (the launch): one already
// installed is reported ready; a missing one is downloaded and verified on a worker thread of its
// own, read there, handed to the sentence embedder and the skill index, and the skill vectors are
// built there too. Until then, and whenever it fails (offline), skills and past calls are matched
// by their words as before: a failure is reported to the status (for Settings) and logged, never
// thrown or shown elsewhere.
namespace SentenceEmbeddingSetup {

struct Targets
{
    QString root; // where the model is installed
    QUrl endpoint; // the model hub
    std::shared_ptr<NLSkillTextEmbedder> embedder;
    BundledSkillEmbeddingIndexStore *index = nullptr;
    std::function<QList<BundledSkill>()> library; // the skills the index is built from
    ModelDownloadStatus *status = nullptr;
};

// The app's: its data folder, the public hub, the shared embedder, index, library and status().
Targets production();
// The model's state for Settings, process-wide.
ModelDownloadStatus &status();

// Returns once the model is in use or the attempt failed; a second call while one runs for the
// same status returns at once. Cancellation (a quit) ends it quietly. Without targets, the app's
// (production()), made on the worker: the shared embedder reads an installed model when made.
QCoro::Task<void> ensureReady(TaskContext context, std::optional<Targets> targets = std::nullopt);

// The failure's sentence for a person (the technical reason goes to the log).
QString failureSentence(const std::exception_ptr &error);

} // namespace SentenceEmbeddingSetup

} // namespace velmora
