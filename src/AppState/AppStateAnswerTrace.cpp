// The visible trace of the live answer: stages recorded as they happen or moved through a plan
// laid out in advance, steps updated by app, and the names of the apps a trace shows.

#include "AppState.h"

#include "AppState/StoreRules/WorkflowTraceRules.h"

#include "Config/Config.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A step counts as open until it has an outcome. Both stage changes and failWorkflowInFlight rely
// on this test to leave finished steps alone.
bool isOpen(const WorkflowStep &step)
{
    return step.status == WorkflowStep::Status::pending || step.status == WorkflowStep::Status::running;
}

// A step without an app is never a connector step, so plain stages are closed by the stage that
// follows them.
bool isConnectorStep(const WorkflowStep &step)
{
    return step.app && step.app->kind == WorkflowConnectionKind::mcp;
}

// No requestable Google service asks for Drive's read-only metadata scope in this build, so
// documents and spreadsheets are those linked in the call.
constexpr bool requestableGoogleScopesIncludeDriveMetadata = false;

} // namespace

void AppState::logWorkflowStep(const WorkflowStep &step)
{
    recordCallDiagnostic(u"workflow_step"_s, appstate::diagnosticWorkflowStep(step));
}

// Moves the trace on to a stage. With a plan installed, the first open step with that label starts
// running and other running steps succeed: with A running and B pending, stage B gives A succeeded
// and B running. A label the plan does not hold, or holds only in finished steps, is appended as a
// new step instead.
void AppState::recordWorkflowStage(const QString &stage)
{
    QList<WorkflowStep> steps = workflowSteps.value();
    if (workflowTracePreplanned) {
        const auto planned = std::find_if(
            steps.begin(), steps.end(), [&](const WorkflowStep &step) { return isOpen(step) && step.label == stage; });
        if (planned != steps.end()) {
            // Connector steps are closed by their grounding outcome, not by the next stage.
            for (WorkflowStep &step : steps)
                if (step.status == WorkflowStep::Status::running && !isConnectorStep(step))
                    step.status = WorkflowStep::Status::succeeded;
            // Must come after the loop above. When the running stage is announced again, the loop
            // marks it succeeded first, and this line sets it back to running.
            planned->status = WorkflowStep::Status::running;
            const WorkflowStep moved = *planned;
            workflowSteps = steps;
            logWorkflowStep(moved);
            return;
        }
    }
    if (!steps.isEmpty() && isOpen(steps.last()) && !isConnectorStep(steps.last()))
        steps.last().status = WorkflowStep::Status::succeeded;
    WorkflowStep step;
    // installWorkflowPlan leaves stepSeq at the highest id of the plan, so an appended step gets
    // an id no planned step has.
    step.id = ++stepSeq;
    step.label = stage;
    step.status = WorkflowStep::Status::running;
    steps.append(step);
    workflowSteps = steps;
    logWorkflowStep(step);
}

// Replaces the whole trace with a planned one and writes it to the diagnostics as a single record.
// An empty list clears the trace and returns recordWorkflowStage to plain appending.
void AppState::installWorkflowPlan(const QList<WorkflowStep> &steps)
{
    workflowSteps = steps;
    stepSeq = 0;
    QVariantList forms;
    for (const WorkflowStep &step : steps) {
        // Takes the highest id and not the count, since ids may have gaps: a plan with ids 1, 2
        // and 4 leaves 4 here, and the next stage gets 5. An empty plan leaves 0, and the next
        // stage gets 1.
        stepSeq = std::max<int>(stepSeq, int(step.id));
        forms.append(appstate::diagnosticWorkflowStep(step));
    }
    workflowTracePreplanned = !steps.isEmpty();
    recordCallDiagnostic(u"workflow_plan"_s, { { u"steps"_s, forms } });
}

// Updates the first step of an app. Without a label any step of the app matches; with one, the
// label must be equal too, which tells apart several steps of the same app. The status is set
// whatever it was before, so a finished step can change again. If nothing matches, neither the
// trace nor the log is touched.
void AppState::updateWorkflowStep(const QString &appID, const std::optional<QString> &label,
    WorkflowStep::Status status, const std::optional<QString> &detail, const std::optional<QString> &tool)
{
    QList<WorkflowStep> steps = workflowSteps.value();
    const auto found = std::find_if(steps.begin(), steps.end(), [&](const WorkflowStep &step) {
        return step.app && step.app->id == appID && (!label || step.label == *label);
    });
    if (found == steps.end())
        return;
    found->status = status;
    // A missing detail or tool means no change, so a later status update does not wipe what an
    // earlier one recorded.
    if (detail)
        found->detail = detail;
    if (tool)
        found->tool = tool;
    const WorkflowStep updated = *found;
    workflowSteps = steps;
    logWorkflowStep(updated);
}

// Closes everything still open as failed, connector steps and steps that never started included.
// Finished steps keep their outcome.
void AppState::failWorkflowInFlight(const QString &detail)
{
    QList<WorkflowStep> steps = workflowSteps.value();
    QList<WorkflowStep> changed;
    for (WorkflowStep &step : steps) {
        if (!isOpen(step))
            continue;
        step.status = WorkflowStep::Status::failed;
        // A step's own detail is more specific than the general one given here, so it is kept.
        if (!step.detail)
            step.detail = detail;
        changed.append(step);
    }
    if (changed.isEmpty())
        return;
    // The trace is stored in one assignment and logged afterwards, so observers do not see it half
    // failed.
    workflowSteps = steps;
    for (const WorkflowStep &step : std::as_const(changed))
        logWorkflowStep(step);
}

WorkflowApp appstate::workflowAIApp(const LLMModel &model)
{
    return WorkflowApp { u"ai:"_s + model.id, model.provider.displayName(), u"sparkles"_s, WorkflowConnectionKind::ai };
}

// Names the app from the selection itself, because a selection may stand for a way of choosing and
// not for one model. The id keeps the full selection, so auto becomes ai:auto.
WorkflowApp appstate::workflowAIApp(const UserDefaults &defaults)
{
    const QString selection = Config::selectedModelID(defaults);
    QString name;
    if (selection == u"auto"_s || selection.startsWith(u"orchestrate:"_s))
        name = u"Brindove AI"_s;
    else if (selection.startsWith(u"council:"_s))
        name = u"AI Council"_s;
    else if (const std::optional<LLMProvider> provider
        = selection.startsWith(u"auto:"_s) ? LLMProvider::fromRawValue(selection.mid(5)) : std::nullopt)
        name = provider->displayName();
    else
        name = Config::selectedModel(defaults).provider.displayName();
    return WorkflowApp { u"ai:"_s + selection, name, u"sparkles"_s, WorkflowConnectionKind::ai };
}

// Gives the step label for reading a source. An id not listed here gets the general label at the
// end, so a new source works without a change but is described less exactly.
QString appstate::sourceWorkflowLabel(const WorkflowApp &app)
{
    const QString &id = app.id;
    if (id == u"api:decision-ledger"_s)
        return u"Read recent decisions"_s;
    if (id == u"google:calendar"_s)
        return u"Read current calendar event"_s;
    if (id == u"google:docs"_s)
        return requestableGoogleScopesIncludeDriveMetadata ? u"Search related documents"_s
                                                           : u"Read documents linked in the call"_s;
    if (id == u"google:sheets"_s)
        return requestableGoogleScopesIncludeDriveMetadata ? u"Search related spreadsheets"_s
                                                           : u"Read spreadsheets linked in the call"_s;
    if (id == u"google:slides"_s)
        return u"Read presentations linked in the call"_s;
    if (id == u"google:forms"_s)
        return u"Read forms linked in the call"_s;
    return u"Search relevant context"_s;
}

} // namespace velmora
