#include "AssistantFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

namespace {

AssistantFacade::AnswerStatus answerStatusOf(const std::optional<AIExchangeStatus> &status)
{
    if (!status)
        return AssistantFacade::AnswerStatus::none;
    switch (status->value) {
    case AIExchangeStatus::inProgress:
        return AssistantFacade::AnswerStatus::inProgress;
    case AIExchangeStatus::succeeded:
        return AssistantFacade::AnswerStatus::succeeded;
    case AIExchangeStatus::failed:
        return AssistantFacade::AnswerStatus::failed;
    case AIExchangeStatus::cancelled:
        return AssistantFacade::AnswerStatus::cancelled;
    case AIExchangeStatus::superseded:
        return AssistantFacade::AnswerStatus::superseded;
    }
    return AssistantFacade::AnswerStatus::none;
}

AnswerRefine::Target refineTargetOf(const QUuid &exchangeID)
{
    return exchangeID.isNull() ? AnswerRefine::Target::makeLive() : AnswerRefine::Target::makeExchange(exchangeID);
}

AnswerRefineControls refineControlsOf(const AppState &store, const QUuid &exchangeID)
{
    const AnswerRefine::Target target = refineTargetOf(exchangeID);
    return AnswerRefineControls { exchangeID, store.canRefine(target),
        store.refineUnavailableReason(target).value_or(QString()), store.canRevertRefine(target),
        store.refiningTarget.value() == target };
}

bool answerHasEnded(AssistantFacade::AnswerStatus status)
{
    return status != AssistantFacade::AnswerStatus::none && status != AssistantFacade::AnswerStatus::inProgress;
}

} // namespace

AssistantFacade::AssistantFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.aiResponse);
    m_changes->watch(store.aiResponsePrompt);
    m_changes->watch(store.submittedPromptPreview);
    m_changes->watch(store.aiResponseID);
    m_changes->watch(store.aiResponseStatus);
    m_changes->watch(store.aiStreaming);
    m_changes->watch(store.aiStage);
    m_changes->watch(store.aiResponseStartedAt);
    m_changes->watch(store.aiResponseCompletedAt);
    m_changes->watch(store.aiResponseModelID);
    m_changes->watch(store.workflowSteps);
    m_changes->watch(store.aiHistory);
    m_changes->watch(store.customPrompts);
    m_changes->watch(store.followUpPrompts);
    m_changes->watch(store.composerDraft);
    m_changes->watch(store.composerFocusToken);
    m_changes->watch(store.clarifying);
    m_changes->watch(store.useConnectedAppsInPrompts);
    m_changes->watch(store.callGoal);
    m_changes->watch(store.suggestedGoal);
    m_changes->watch(store.socraticModeEnabled);
    m_changes->watch(store.socraticBrokenOut);
    m_changes->watch(store.socraticNotice);
    m_changes->watch(store.suggestions);
    m_changes->watch(store.signalLedger);
    m_changes->watch(store.suggestionsSnoozedThisCall);
    m_changes->watch(store.blindSpotsEnabled);
    m_changes->watch(store.blindSpotScanInFlight);
    m_changes->watch(store.blindSpotFailureMessage);
    m_changes->watch(store.assistantFailure);
    m_changes->watch(store.refiningTarget);
    m_changes->watch(store.refineUndo);
    m_changes->watch(store.aiResponsePromptID);
    m_changes->watch(store.socraticExchanges);
    m_changes->watch(store.status);
    // What the store holds before the facade exists is its state, not an event.
    m_focusToken = store.composerFocusToken.value();
    refresh();
    m_announcesEvents = true;
}

AssistantFacade::~AssistantFacade() = default;

void AssistantFacade::refresh()
{
    {
        PropertyBatch batch;
        batch.set(m_answer, m_store.aiResponse.value());
        batch.set(m_answerPrompt, m_store.aiResponsePrompt.value());
        batch.set(m_submittedPromptPreview, m_store.submittedPromptPreview.value().value_or(QString()));
        batch.set(m_answerID, m_store.aiResponseID.value().value_or(QUuid()));
        batch.set(m_answerStatus, answerStatusOf(m_store.aiResponseStatus.value()));
        batch.set(m_isStreaming, m_store.aiStreaming.value());
        batch.set(m_stage, m_store.aiStage.value().value_or(QString()));
        batch.set(m_answerStartedAt, m_store.aiResponseStartedAt.value().value_or(QDateTime()));
        batch.set(m_answerCompletedAt, m_store.aiResponseCompletedAt.value().value_or(QDateTime()));
        batch.set(m_answerModelID, m_store.aiResponseModelID.value().value_or(QString()));
        batch.set(m_workflowSteps, m_store.workflowSteps.value());
        batch.set(m_history, m_store.aiHistory.value());
        batch.set(m_customPrompts, m_store.customPrompts.value());
        batch.set(m_followUpPrompts, m_store.followUpPrompts.value());
        batch.set(m_composerDraft, m_store.composerDraft.value().value_or(QString()));
        batch.set(m_clarifying, m_store.clarifying.value());
        batch.set(m_useConnectedAppsInPrompts, m_store.useConnectedAppsInPrompts.value());
        batch.set(m_callGoal, m_store.callGoal.value());
        batch.set(m_suggestedGoal, m_store.suggestedGoal.value().value_or(QString()));
        batch.set(m_socraticModeEnabled, m_store.socraticModeEnabled.value());
        batch.set(m_socraticBrokenOut, m_store.socraticBrokenOut.value());
        batch.set(m_socraticNotice, m_store.socraticNotice.value().value_or(QString()));
        batch.set(m_suggestions, m_store.suggestions.value());
        const QSet<QUuid> unseen = m_store.signalLedger.value().unseen;
        batch.set(m_unseenSuggestionIDs, unseen);
        batch.set(m_unseenSignalCount, int(unseen.size()));
        batch.set(m_suggestionsSnoozed, m_store.suggestionsSnoozedThisCall.value());
        batch.set(m_blindSpotsEnabled, m_store.blindSpotsEnabled.value());
        batch.set(m_blindSpotScanInFlight, m_store.blindSpotScanInFlight.value());
        batch.set(m_blindSpotFailureMessage, m_store.blindSpotFailureMessage.value().value_or(QString()));
        const std::optional<AssistantFailure> failure = m_store.assistantFailure.value();
        batch.set(m_answerFailureMessage, failure ? failure->message : QString());
        batch.set(m_canRetryAnswerFailure, failure && failure->canRetry);
        QList<AnswerRefineControls> refine { refineControlsOf(m_store, QUuid()) };
        for (const AIExchange &exchange : m_store.aiHistory.value())
            refine.append(refineControlsOf(m_store, exchange.id));
        batch.set(m_refineControls, refine);
        batch.set(m_socraticWillWithhold, m_store.socraticWillWithhold());
        batch.set(m_socraticRemainingExchanges, m_store.socraticRemainingExchanges());
    }
    // Events after the batch: their slots read properties that already show them.
    announceEvents();
}

void AssistantFacade::announceEvents()
{
    const bool streaming = isStreaming();
    std::optional<Ending> ending;
    if (!streaming && answerHasEnded(answerStatus()))
        ending = Ending { answerID(), answerStatus(), answerCompletedAt() };
    // A stream seen running and now ended is an ending even when the ended answer looks like the
    // last one; a new ended answer is one even when its whole stream fell within one turn.
    const bool ended = ending && (m_sawStreaming || ending != m_lastEnding);
    m_sawStreaming = streaming;
    if (ending)
        m_lastEnding = ending;

    const int focusToken = m_store.composerFocusToken.value();
    const bool focusAsked = focusToken != m_focusToken;
    m_focusToken = focusToken;

    if (!m_announcesEvents)
        return;
    if (ended)
        Q_EMIT answerFinished(ending->id, ending->status);
    if (focusAsked)
        Q_EMIT promptFocusRequested();
}

void AssistantFacade::setCallGoal(const QString &goal)
{
    m_store.setCallGoal(goal);
}

void AssistantFacade::setUseConnectedAppsInPrompts(bool enabled)
{
    m_store.setUseConnectedAppsInPrompts(enabled);
}

void AssistantFacade::askSuggestion(const Suggestion &suggestion)
{
    m_store.askSuggestion(suggestion);
}

void AssistantFacade::dismissSuggestion(const QUuid &id)
{
    m_store.dismissSuggestion(id);
}

void AssistantFacade::openCommandPalette()
{
    m_store.openPalette();
}

void AssistantFacade::retryAnswerFailure()
{
    m_store.retryAssistantFailure();
}

void AssistantFacade::recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID)
{
    m_store.recordAnswerFeedback(feedback, exchangeID);
}

void AssistantFacade::deleteExchange(const QUuid &id)
{
    m_store.deleteExchange(id);
}

void AssistantFacade::condenseAnswer(const QUuid &exchangeID)
{
    m_store.refineAnswer(AnswerRefine::Kind::condense, refineTargetOf(exchangeID));
}

void AssistantFacade::elaborateAnswer(const QUuid &exchangeID)
{
    m_store.refineAnswer(AnswerRefine::Kind::elaborate, refineTargetOf(exchangeID));
}

void AssistantFacade::revertAnswerRefine(const QUuid &exchangeID)
{
    m_store.revertRefine(refineTargetOf(exchangeID));
}

} // namespace velmora
