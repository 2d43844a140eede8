#pragma once

#include "Models/WorkflowStep.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// One start or end of a connector read during a research pass, as the store's trace sees it.
struct PromptResearchActivityEvent
{
    enum class Phase { started, succeeded, empty, failed, refused, cancelled };
    QUuid operationID;
    std::optional<QString> providerID;
    std::optional<QString> toolName;
    Phase phase = Phase::started;
};

// Live bookkeeping behind the workflow steps of the answer being written: which trace row each
// research read owns, which reads are over, the providers seen, the preparation row and the
// steps suspended while waiting. The research-inside-answers code drives it.
struct PromptActivityTracker
{
    QHash<QUuid, int> rows;
    QSet<QUuid> terminal;
    QSet<QString> observedProviders;
    std::optional<int> preparationRow;
    QSet<int> suspendedSteps;

    // Closes the steps still open (pending or running) at the end of a prompt: cancelled when
    // `cancelled`, else failed when `failed`, else succeeded.
    static void finish(QList<WorkflowStep> &steps, bool cancelled, bool failed);

    // A research pass starts: running AI rows wait, and one "Prepare app checks" row runs (once
    // per answer).
    void beginResearch(QList<WorkflowStep> &steps);
    // One read's row, named from `serverNames`; an event of an unknown provider is ignored.
    void apply(const PromptResearchActivityEvent &event, const QHash<QString, QString> &serverNames,
        QList<WorkflowStep> &steps);
    // The final report arrived: the preparation row is done and the waiting AI rows run again.
    void finishResearch(QList<WorkflowStep> &steps);

    bool operator==(const PromptActivityTracker &) const = default;
};

} // namespace velmora
