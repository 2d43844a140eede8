/*
 * Mirrors the store's answer state into properties for the views and passes their commands back to
 * the store. The constructor watches the store's values, and a change in one of them leads to
 * refresh(), which copies everything in one batch, then signals the clipboard text, then reports a
 * finished answer. Commands do not touch the mirrored properties themselves; their effect shows
 * once the store's values change and refresh() runs again. The order inside refresh() matters,
 * because listeners read the properties when a signal reaches them.
 */
#include "AnswerFacade.h"
#include "AppState/AnswerRun/AnswerRun.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/AppState.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"
#include "ChangeCoalescer.h"
#include "Models/AI/AnswerChecklist.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

namespace velmora {

namespace {

AnswerFacade::AnswerStatus answerStatusOf(const std::optional<AIExchangeStatus> &status)
{
    if (!status)
        return AnswerFacade::AnswerStatus::none;
    switch (status->value) {
    case AIExchangeStatus::inProgress:
        return AnswerFacade::AnswerStatus::inProgress;
    case AIExchangeStatus::succeeded:
        return AnswerFacade::AnswerStatus::succeeded;
    case AIExchangeStatus::failed:
        return AnswerFacade::AnswerStatus::failed;
    case AIExchangeStatus::cancelled:
        return AnswerFacade::AnswerStatus::cancelled;
    case AIExchangeStatus::superseded:
        return AnswerFacade::AnswerStatus::superseded;
    }
    // Reached only by a value outside the enumerators above, which is then treated like a missing
    // status.
    return AnswerFacade::AnswerStatus::none;
}

// The offers' caption, worded for task actions when any offer files tasks, issues or tickets.
QString answerActionCaption(const QString &answer, const QList<AnswerActionPlanner::Action> &actions)
{
    static const QStringList taskNouns = { QStringLiteral("task"), QStringLiteral("issue"), QStringLiteral("ticket") };
    // With no offers this is false, so the caption takes the general wording.
    const bool hasTaskAction
        = std::any_of(actions.begin(), actions.end(), [](const AnswerActionPlanner::Action &action) {
              return taskNouns.contains(AnswerActionPlanner::label(action.toolName).noun);
          });
    return AnswerChecklist::actionGroupTitle(answer, hasTaskAction).value_or(QStringLiteral("Do this"));
}

StagedAnswerAction stagedAnswerActionOf(const std::optional<appstate::PendingAnswerAction> &pending)
{
    if (!pending)
        return {};
    // Only the values the sheet shows: a staged key it does not show is never written.
    StagedAnswerAction staged { pending->id, pending->action, {}, pending->items };
    // fieldOrder decides both which fields appear and in what order. A name it lists without a
    // stored value gets an empty one, and the last member marks the fields that are destination
    // keys.
    for (const QString &name : pending->fieldOrder)
        staged.fields.append({ name, pending->fields.value(name), pending->destinationKeys.contains(name) });
    return staged;
}

// A null id stands for the live answer throughout the facade; any other id names an archived
// exchange.
AnswerRefine::Target refineTargetOf(const QUuid &exchangeID)
{
    return exchangeID.isNull() ? AnswerRefine::Target::makeLive() : AnswerRefine::Target::makeExchange(exchangeID);
}

// The undo is asked for separately from the rewrite, so an answer that cannot be refined may still
// be revertible. The refining flag is true for the one target being rewritten, not for every row
// while a rewrite runs.
AnswerRefineState refineStateOf(const AppState &store, const QUuid &exchangeID)
{
    const AnswerRefine::Target target = refineTargetOf(exchangeID);
    const appstate::AnswerRefinement &refinement = store.answerRefinement();
    return AnswerRefineState { exchangeID, refinement.canRefine(target),
        refinement.unavailableReason(target).value_or(QString()), refinement.canRevert(target),
        refinement.refiningTarget().value() == target };
}

// Failed, cancelled and superseded answers count as ended too, not just successful ones.
bool answerHasEnded(AnswerFacade::AnswerStatus status)
{
    return status != AnswerFacade::AnswerStatus::none && status != AnswerFacade::AnswerStatus::inProgress;
}

} // namespace

AnswerFacade::AnswerFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // refresh() reads these values, so a newly mirrored store value needs its own watch here, or
    // its property goes stale until something else changes.
    m_changes->watch(store.liveAnswer().answer());
    m_changes->watch(store.liveAnswer().streaming());
    m_changes->watch(store.liveAnswer().stage());
    m_changes->watch(store.liveAnswer().workflowSteps());
    m_changes->watch(store.assistant().aiHistory);
    m_changes->watch(store.liveAnswer().followUpPrompts());
    m_changes->watch(store.assistant().assistantFailure);
    m_changes->watch(store.research().retryProviderID());
    m_changes->watch(store.answerActions().actions());
    m_changes->watch(store.answerActions().pending());
    m_changes->watch(store.answerActions().running());
    m_changes->watch(store.answerActions().result());
    m_changes->watch(store.answerActions().itemResults());
    m_changes->watch(store.answerRefinement().refiningTarget());
    m_changes->watch(store.answerRefinement().undo());
    // Runs while m_announcesEvents is still false. An answer that had already ended is recorded as
    // the last ending without a signal, and later refreshes then recognise it as old.
    refresh();
    // What the store holds before the facade exists is its state, not an event.
    m_announcesEvents = true;
}

AnswerFacade::~AnswerFacade() = default;

void AnswerFacade::refresh()
{
    // Declared outside the block because it is set while the batch is open and acted on after the
    // batch has closed.
    bool clipboardMoved = false;
    {
        PropertyBatch batch;
        const appstate::LiveAnswerValue &live = m_store.liveAnswer().answer().value();
        const QString answer = live.text;
        batch.set(m_answer, answer);
        batch.set(m_answerPrompt, live.prompt);
        batch.set(m_submittedPromptPreview, live.submittedPromptPreview.value_or(QString()));
        batch.set(m_answerID, live.id.value_or(QUuid()));
        batch.set(m_answerStatus, answerStatusOf(live.status));
        batch.set(m_isStreaming, m_store.liveAnswer().streaming().value());
        batch.set(m_stage, m_store.liveAnswer().stage().value().value_or(QString()));
        batch.set(m_answerStartedAt, live.startedAt.value_or(QDateTime()));
        batch.set(m_answerCompletedAt, live.completedAt.value_or(QDateTime()));
        batch.set(m_answerModelID, live.modelID.value_or(QString()));
        batch.set(m_workflowSteps, m_store.liveAnswer().workflowSteps().value());
        batch.set(m_history, m_store.assistant().aiHistory.value());
        batch.set(m_followUpPrompts, m_store.liveAnswer().followUpPrompts().value());
        // Copied once, so the message, the retry flag and the clipboard comparison below describe
        // the same failure.
        const std::optional<AssistantFailure> failure = m_store.assistant().assistantFailure.value();
        batch.set(m_answerFailureMessage, failure ? failure->message : QString());
        batch.set(m_canRetryAnswerFailure, failure && failure->canRetry);
        batch.set(m_researchRetryProviderID, m_store.research().retryProviderID().value().value_or(QString()));
        const appstate::AnswerActions &actions = m_store.answerActions();
        batch.set(m_answerActions, actions.actions().value());
        batch.set(m_answerActionGroupTitle, answerActionCaption(answer, actions.actions().value()));
        batch.set(m_hasStagedAnswerAction, actions.pending().value().has_value());
        batch.set(m_stagedAnswerAction, stagedAnswerActionOf(actions.pending().value()));
        batch.set(m_isCommittingAnswerAction, actions.running().value().has_value());
        batch.set(m_runningAnswerActionID, actions.running().value().value_or(QString()));
        batch.set(m_answerActionResult, actions.result().value().value_or(QString()));
        batch.set(m_answerActionItemResults, actions.itemResults().value());
        batch.set(m_hasAnswerContent, m_store.conversation().hasContent());
        // The inputs of the clipboard text are compared instead of the text, which spares building
        // the whole dialog on each refresh. Prompt and answer are trimmed first, so a stream that
        // has added only trailing whitespace does not count as a change.
        ClipboardSource clipboard { m_store.assistant().aiHistory.value(),
            failure ? std::optional<QString>(failure->message) : std::nullopt, text::trimmed(live.prompt),
            text::trimmed(answer) };
        clipboardMoved = !(clipboard == m_clipboardSource);
        if (clipboardMoved)
            m_clipboardSource = std::move(clipboard);
        // The live answer comes first under a null id, then one entry per exchange in history
        // order. The list is rebuilt in full each time, so a deleted exchange drops out of it.
        QList<AnswerRefineState> refine { refineStateOf(m_store, QUuid()) };
        for (const AIExchange &exchange : m_store.assistant().aiHistory.value())
            refine.append(refineStateOf(m_store, exchange.id));
        batch.set(m_refineControls, refine);
    }
    if (clipboardMoved) {
        // The text is computed on demand by computeClipboardText(), so nothing assigns it and its
        // dependents must be told by hand that it moved.
        m_clipboardText.notify();
        Q_EMIT clipboardTextChanged();
    }
    // Events after the batch: their slots read properties that already show them.
    announceEvents();
}

QString AnswerFacade::computeClipboardText() const
{
    return m_store.conversation().dialogClipboardText();
}

// Compares the current state with what the previous call remembered, so it must run once per
// refresh and after the properties are set. For example, a refresh that sees streaming sets
// m_sawStreaming; the next one, seeing succeeded, reports the ending and clears the flag; a third
// with the same id, status and completion time reports nothing.
void AnswerFacade::announceEvents()
{
    const bool streaming = isStreaming();
    std::optional<Ending> ending;
    if (!streaming && answerHasEnded(answerStatus()))
        ending = Ending { answerID(), answerStatus(), answerCompletedAt() };
    // A stream seen running and now ended is an ending even when the ended answer looks like the
    // last one; a new ended answer is one even when its whole stream fell within one turn.
    const bool ended = ending && (m_sawStreaming || ending != m_lastEnding);
    // Updated only after the test above, which needs the value from the previous refresh.
    m_sawStreaming = streaming;
    // While a new answer streams there is no ending, and the previous one is kept for the later
    // comparison.
    if (ending)
        m_lastEnding = ending;

    // Both memories are updated before this check, so they stay correct even while announcing is
    // off. The status goes along because a listener may have to tell success from failure or
    // cancellation.
    if (m_announcesEvents && ended)
        Q_EMIT answerFinished(ending->id, ending->status);
}

void AnswerFacade::retryAnswerFailure()
{
    m_store.answerRun().retryFailure();
}

void AnswerFacade::dismissAnswerFailure()
{
    m_store.answerRun().dismissFailure();
}

// Asked of the store on each call instead of being mirrored, as the result depends on the
// provider; a view gets no change signal for it from here.
bool AnswerFacade::canRetryResearch(const QString &providerID) const
{
    return m_store.research().canRetry(providerID);
}

void AnswerFacade::retryResearch(const QString &providerID)
{
    m_store.research().retry(providerID);
}

void AnswerFacade::recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID)
{
    m_store.conversation().recordAnswerFeedback(feedback, exchangeID);
}

void AnswerFacade::deleteExchange(const QUuid &id)
{
    m_store.conversation().deleteExchange(id);
}

void AnswerFacade::prepareAnswerAction(const AnswerActionPlanner::Action &action)
{
    m_store.answerActions().prepare(action);
}

void AnswerFacade::confirmAnswerAction(
    const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &keptItems)
{
    m_store.answerActions().confirm(fields, keptItems);
}

void AnswerFacade::cancelAnswerAction()
{
    m_store.answerActions().dismissPending();
}

// Clearing the result in the store brings the mirrored text back to an empty string on the next
// refresh.
void AnswerFacade::dismissAnswerActionResult()
{
    m_store.answerActions().showResult(std::nullopt);
}

// A null id condenses the live answer, and the same mapping serves elaborating and reverting, so
// all three act on the target whose state refineStateOf() reports.
void AnswerFacade::condenseAnswer(const QUuid &exchangeID)
{
    m_store.answerRefinement().refine(AnswerRefine::Kind::condense, refineTargetOf(exchangeID));
}

void AnswerFacade::elaborateAnswer(const QUuid &exchangeID)
{
    m_store.answerRefinement().refine(AnswerRefine::Kind::elaborate, refineTargetOf(exchangeID));
}

void AnswerFacade::revertAnswerRefine(const QUuid &exchangeID)
{
    m_store.answerRefinement().revert(refineTargetOf(exchangeID));
}

} // namespace velmora

#include "moc_AnswerFacade.cpp"
