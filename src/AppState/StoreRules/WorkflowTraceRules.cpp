// How an interruption closes a trace's steps and how the diagnostics log keeps one.

#include "WorkflowTraceRules.h"

#include "Models/WorkflowStep.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Steps that have already settled keep their status, so a second call changes nothing.
void appstate::closeInterruptedSteps(QList<WorkflowStep> &steps)
{
    for (WorkflowStep &step : steps) {
        if (step.status == WorkflowStep::Status::pending)
            step.status = WorkflowStep::Status::skipped;
        else if (step.status == WorkflowStep::Status::running)
            step.status = WorkflowStep::Status::cancelled;
    }
}

QVariantMap appstate::diagnosticWorkflowStep(const WorkflowStep &step)
{
    // "done" means settled rather than successful: a skipped or cancelled step has it true, and
    // only pending and running ones have it false.
    QVariantMap form { { u"id"_s, step.id }, { u"label"_s, step.label }, { u"status"_s, step.status.rawValue() },
        { u"done"_s, step.status != WorkflowStep::Status::pending && step.status != WorkflowStep::Status::running } };
    // Detail, app and tool are left out when the step has none, so a reader of the log must test
    // for the key instead of expecting an empty value.
    if (step.detail)
        form.insert(u"detail"_s, *step.detail);
    if (step.app)
        form.insert(u"app"_s,
            QVariantMap { { u"id"_s, step.app->id }, { u"name"_s, step.app->name },
                { u"connection"_s, step.app->kind.rawValue() } });
    if (step.tool)
        form.insert(u"tool"_s, *step.tool);
    return form;
}

} // namespace velmora
