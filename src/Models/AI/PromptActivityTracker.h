#pragma once

#include "Models/AI/PromptResearchActivityEvent.h"
#include "Models/WorkflowStep.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// Live bookkeeping behind the workflow steps of the answer being written: which trace row each
// research read owns, which reads are over, the providers seen, the preparation row and the
// steps suspended while waiting. The research-inside-answers code drives it.
struct PromptActivityTracker
{
    QHash<QUuid, int> rows;
    QSet<QUuid> terminal;
    QSet<QString> observedProviders;
    std::optional<int> preparationRowID;
    QSet<int> suspendedSteps;

    // Settles the rows still open when an answer stops: a pending row was never reached, so it is
    // skipped; a running row is cancelled when `cancelled`, else failed when `failed`, else failed
    // when it is a connector check that never reported back, else succeeded.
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
