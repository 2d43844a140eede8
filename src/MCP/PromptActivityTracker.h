#pragma once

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
    std::optional<int> preparationRow;
    QSet<int> suspendedSteps;

    // Closes the steps still open (pending or running) at the end of a prompt: cancelled when
    // `cancelled`, else failed when `failed`, else succeeded.
    static void finish(QList<WorkflowStep> &steps, bool cancelled, bool failed);

    bool operator==(const PromptActivityTracker &) const = default;
};

} // namespace velmora
