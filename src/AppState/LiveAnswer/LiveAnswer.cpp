/*
 * Holds the state of the one answer on screen: its text and outcome, the workflow steps behind it,
 * its activity record and the follow-up prompts. An answer is opened by start, filled by the text
 * setters and closed by finish, while the trace methods copy the published step list, edit the
 * copy and publish it back. The answer's id and the run generation together decide whether a trace
 * still belongs to the current run, so start has to come before beginTrace. The step counter holds
 * the last id given out and must keep up with any plan or edit that brings its own ids.
 */
#include "LiveAnswer.h"

#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Models/AI/PromptResearchReport.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Open means the outcome is still undecided; only such steps are closed by a new stage or failed
// with the run.
bool isOpen(const WorkflowStep &step)
{
    return step.status == WorkflowStep::Status::pending || step.status == WorkflowStep::Status::running;
}

bool isConnectorStep(const WorkflowStep &step)
{
    return step.app && step.app->kind == WorkflowConnectionKind::mcp;
}

} // namespace

LiveAnswer::LiveAnswer(LiveAnswerContext context)
    : m_context(std::move(context))
{ }

LiveAnswer::~LiveAnswer() = default;

// The text is not touched, so an earlier answer's text stays until setText or clear replaces it.
void LiveAnswer::start(const QString &prompt, const std::optional<QString> &promptID,
    const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
    const std::optional<QString> &modelSelectionID)
{
    change([&](LiveAnswerValue &answer) {
        answer.prompt = prompt.trimmed();
        answer.submittedPromptPreview = std::nullopt;
        answer.id = id;
        answer.promptID = promptID;
        answer.echo = echo;
        answer.startedAt = promptedAt;
        answer.completedAt = std::nullopt;
        answer.status = AIExchangeStatus(AIExchangeStatus::inProgress);
        // Fixed when the answer starts, so a later change of the selected model does not relabel
        // it.
        answer.modelID = modelSelectionID ? *modelSelectionID : m_context.selectedModelID();
        answer.exportTitle = std::nullopt;
    });
}

void LiveAnswer::setText(const QString &text)
{
    change([&](LiveAnswerValue &answer) { answer.text = text; });
}

void LiveAnswer::appendText(const QString &text)
{
    change([&](LiveAnswerValue &answer) { answer.text += text; });
}

// Returns nullopt and changes nothing unless the answer is in progress and has both an id and a
// start time. A given status wins over the text; without one, "Done" resolves to succeeded, while
// "Error: timed out" or blank text resolves to failed.
std::optional<AIExchangeStatus> LiveAnswer::finish(std::optional<AIExchangeStatus> status, const QDateTime &at)
{
    Q_ASSERT(!status || *status != AIExchangeStatus::inProgress);
    const LiveAnswerValue &live = m_answer.value();
    if (!live.isInProgress() || !live.id || !live.startedAt)
        return std::nullopt;
    const QString text = live.text.trimmed();
    const AIExchangeStatus resolved = status.value_or(
        !text.isEmpty() && !text.startsWith(u"Error:"_s) ? AIExchangeStatus::succeeded : AIExchangeStatus::failed);
    change([&](LiveAnswerValue &answer) {
        answer.completedAt = at;
        answer.status = resolved;
    });
    return resolved;
}

void LiveAnswer::setSubmittedPromptPreview(const std::optional<QString> &preview)
{
    change([&](LiveAnswerValue &answer) { answer.submittedPromptPreview = preview; });
}

void LiveAnswer::setExportTitle(const QString &title)
{
    change([&](LiveAnswerValue &answer) { answer.exportTitle = title; });
}

void LiveAnswer::restore(const QString &savedText, const QString &prompt, const std::optional<QString> &exportTitle)
{
    // Starting from a fresh value keeps the previous answer's id, times and echo out of the
    // restored one. Blank saved text leaves the status at its default.
    LiveAnswerValue restored;
    restored.text = savedText;
    restored.prompt = prompt;
    if (!text::trimmed(savedText).isEmpty())
        restored.status = savedText.startsWith(u"Error:"_s) ? AIExchangeStatus::failed : AIExchangeStatus::succeeded;
    restored.exportTitle = exportTitle;
    publish(m_answer, std::move(restored));
}

// Resets the answer only; steps, activity and follow-ups stay until clearTrace.
void LiveAnswer::clear()
{
    publish(m_answer, LiveAnswerValue {});
}

void LiveAnswer::setStreaming(bool streaming)
{
    publish(m_streaming, streaming);
}

void LiveAnswer::setStage(const std::optional<QString> &stage)
{
    publish(m_stage, stage);
}

// The generation rises even when no run was held, so the next beginTrace starts a new trace for
// the same answer.
void LiveAnswer::supersedeRun()
{
    if (m_run)
        m_run->cancel();
    m_run.reset();
    publish(m_hasRun, false);
    ++m_runGeneration;
}

// Returns true when a new trace was started. For answer A at generation 3 the first call records
// (A, 3) and a second returns false; after supersedeRun the generation is 4 and the trace is
// reset. Without an answer id no owner is kept, so each call resets.
bool LiveAnswer::beginTrace(const std::optional<PromptActivitySnapshot::Origin> &origin)
{
    // Streaming again for the same answer and run keeps its trace.
    const std::optional<QUuid> answerID = m_answer.value().id;
    if (m_activityOwner && answerID && m_activityOwner->first == *answerID
        && m_activityOwner->second == m_runGeneration)
        return false;
    if (answerID)
        m_activityOwner = std::pair { *answerID, m_runGeneration };
    else
        m_activityOwner.reset();
    publish(m_steps, QList<WorkflowStep>());
    m_stepSeq = 0;
    m_tracePreplanned = false;
    m_activityTracker = PromptActivityTracker();
    publish(m_activity, PromptActivitySnapshot::capture({}, std::nullopt, origin, m_context.redactionTerms()));
    return true;
}

void LiveAnswer::logStep(const WorkflowStep &step)
{
    m_context.diagnostic(u"workflow_step"_s, diagnosticWorkflowStep(step));
}

// With a plan installed, the stage moves the first open step of that label to running. Without a
// plan, or when no open step matches, it is appended as a new step.
void LiveAnswer::recordWorkflowStage(const QString &stage)
{
    QList<WorkflowStep> steps = m_steps.value();
    if (m_tracePreplanned) {
        const auto planned = std::find_if(
            steps.begin(), steps.end(), [&](const WorkflowStep &step) { return isOpen(step) && step.label == stage; });
        if (planned != steps.end()) {
            // Connector steps are closed by their grounding outcome, not by the next stage.
            for (WorkflowStep &step : steps)
                if (step.status == WorkflowStep::Status::running && !isConnectorStep(step))
                    step.status = WorkflowStep::Status::succeeded;
            // Set after the loop, which would otherwise mark this step succeeded if it was already
            // running.
            planned->status = WorkflowStep::Status::running;
            const WorkflowStep moved = *planned;
            publish(m_steps, steps);
            logStep(moved);
            return;
        }
    }
    if (!steps.isEmpty() && isOpen(steps.last()) && !isConnectorStep(steps.last()))
        steps.last().status = WorkflowStep::Status::succeeded;
    WorkflowStep step;
    step.id = ++m_stepSeq;
    step.label = stage;
    step.status = WorkflowStep::Status::running;
    steps.append(step);
    publish(m_steps, steps);
    logStep(step);
}

// Call after beginTrace, which would wipe the plan and its flag. The counter takes the largest id,
// wherever it stands: after ids 1, 5, 2 the next appended step gets 6.
void LiveAnswer::installWorkflowPlan(const QList<WorkflowStep> &steps)
{
    publish(m_steps, steps);
    m_stepSeq = 0;
    QVariantList forms;
    for (const WorkflowStep &step : steps) {
        m_stepSeq = std::max<int>(m_stepSeq, int(step.id));
        forms.append(diagnosticWorkflowStep(step));
    }
    m_tracePreplanned = !steps.isEmpty();
    m_context.diagnostic(u"workflow_plan"_s, { { u"steps"_s, forms } });
}

// Changes the first step of the app, or the first that also has the label when one is given; no
// match is ignored. An absent detail or tool keeps the earlier one.
void LiveAnswer::updateWorkflowStep(const QString &appID, const std::optional<QString> &label,
    WorkflowStep::Status status, const std::optional<QString> &detail, const std::optional<QString> &tool)
{
    QList<WorkflowStep> steps = m_steps.value();
    const auto found = std::find_if(steps.begin(), steps.end(), [&](const WorkflowStep &step) {
        return step.app && step.app->id == appID && (!label || step.label == *label);
    });
    if (found == steps.end())
        return;
    found->status = status;
    if (detail)
        found->detail = detail;
    if (tool)
        found->tool = tool;
    const WorkflowStep updated = *found;
    publish(m_steps, steps);
    logStep(updated);
}

// Fails pending and running steps alike, connector steps included. A step's own detail is kept, as
// it is more specific than the general one.
void LiveAnswer::failWorkflowInFlight(const QString &detail)
{
    QList<WorkflowStep> steps = m_steps.value();
    QList<WorkflowStep> changed;
    for (WorkflowStep &step : steps) {
        if (!isOpen(step))
            continue;
        step.status = WorkflowStep::Status::failed;
        if (!step.detail)
            step.detail = detail;
        changed.append(step);
    }
    if (changed.isEmpty())
        return;
    publish(m_steps, steps);
    for (const WorkflowStep &step : std::as_const(changed))
        logStep(step);
}

void LiveAnswer::closeInterruptedSteps()
{
    // The qualifier is needed: the bare name would find this method, not the free function.
    editWorkflowSteps([](QList<WorkflowStep> &steps) { appstate::closeInterruptedSteps(steps); });
}

// Leaves the step counter alone, so an edit that adds higher ids belongs in editResearchTrace with
// followLargestID.
void LiveAnswer::editWorkflowSteps(const std::function<void(QList<WorkflowStep> &)> &edit)
{
    QList<WorkflowStep> steps = m_steps.value();
    edit(steps);
    publish(m_steps, std::move(steps));
}

// The steps are edited on a copy but the tracker in place, so an edit that throws leaves the
// published steps as they were, though not necessarily the tracker.
void LiveAnswer::editResearchTrace(
    const std::function<void(QList<WorkflowStep> &, PromptActivityTracker &)> &edit, bool followLargestID)
{
    QList<WorkflowStep> steps = m_steps.value();
    edit(steps, m_activityTracker);
    publish(m_steps, steps);
    if (followLargestID && !steps.isEmpty())
        m_stepSeq = int(std::max_element(steps.cbegin(), steps.cend(), [](const auto &a, const auto &b) {
            return a.id < b.id;
        })->id);
}

// The activity is published as stored, while interrupted steps are closed only in the separate
// step list.
void LiveAnswer::restoreTrace(const std::optional<PromptActivitySnapshot> &activity)
{
    publish(m_activity, activity);
    QList<WorkflowStep> steps = activity ? activity->steps() : QList<WorkflowStep>();
    appstate::closeInterruptedSteps(steps);
    publish(m_steps, steps);
}

void LiveAnswer::setActivity(const std::optional<PromptActivitySnapshot> &activity)
{
    publish(m_activity, activity);
}

// Combines the live steps with the sources and origin of the published activity, since that one
// was captured before any step existed. Nothing is published.
std::optional<PromptActivitySnapshot> LiveAnswer::currentActivity() const
{
    const std::optional<PromptActivitySnapshot> &live = m_activity.value();
    PromptActivitySnapshot snapshot(m_steps.value(), live ? live->sources() : QList<PromptActivitySnapshot::Source>(),
        live ? live->origin() : std::nullopt, m_context.redactionTerms());
    if (snapshot.isEmpty())
        return std::nullopt;
    return snapshot;
}

// Dropping the owner lets beginTrace start afresh even for the same answer and run. A running
// follow-up task is not cancelled here.
void LiveAnswer::clearTrace()
{
    publish(m_steps, QList<WorkflowStep>());
    publish(m_activity, std::nullopt);
    m_activityOwner.reset();
    m_activityTracker = PromptActivityTracker();
    m_stepSeq = 0;
    publish(m_followUps, QList<QuickPrompt>());
}

void LiveAnswer::stopFollowUps()
{
    if (m_followUpTask)
        m_followUpTask->cancel();
    m_followUpTask.reset();
}

void LiveAnswer::setFollowUpPrompts(const QList<QuickPrompt> &prompts)
{
    publish(m_followUps, prompts);
}

// An empty list does not overwrite what was carried before, so calling this twice in a row keeps
// the prompts.
void LiveAnswer::carryFollowUpPrompts()
{
    if (!m_followUps.value().isEmpty())
        m_carriedFollowUps = m_followUps.value();
    publish(m_followUps, QList<QuickPrompt>());
}

} // namespace velmora::appstate
