/*
 * Settles open steps when a prompt ends, editing the caller's list in place and touching none of
 * the tracker's own fields.
 */
#include "MCP/PromptActivityTracker.h"

namespace velmora {

void PromptActivityTracker::finish(QList<WorkflowStep> &steps, bool cancelled, bool failed)
{
    // Cancellation is tested first, so both flags together give cancelled.
    const WorkflowStep::Status closing = cancelled ? WorkflowStep::Status::cancelled
        : failed                                   ? WorkflowStep::Status::failed
                                                   : WorkflowStep::Status::succeeded;
    for (WorkflowStep &step : steps) {
        if (step.status == WorkflowStep::Status::pending || step.status == WorkflowStep::Status::running)
            step.status = closing;
    }
}

} // namespace velmora
