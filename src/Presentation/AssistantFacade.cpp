#include "AssistantFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"
#include "Models/AI/AnswerChecklist.h"

#include <algorithm>

#include "Transcription/PromptDictation.h"

#include <QPointer>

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

// The composer's text as the facade holds it; a facade gone meanwhile reads as blank and takes nothing.
AppState::ComposerText assistantComposerBinding(AssistantFacade *facade)
{
    QPointer<AssistantFacade> self(facade);
    return { [self] { return self ? self->composerText() : QString(); },
        [self](const QString &text) {
            if (self)
                self->setComposerText(text);
        } };
}

AssistantFacade::DictationState dictationStateOf(const AppState &store)
{
    if (!store.dictation)
        return AssistantFacade::DictationState::idle;
    switch (store.dictation->state().kind) {
    case PromptDictation::State::idle:
        return AssistantFacade::DictationState::idle;
    case PromptDictation::State::listening:
        return AssistantFacade::DictationState::listening;
    case PromptDictation::State::transcribing:
        return AssistantFacade::DictationState::transcribing;
    case PromptDictation::State::failed:
        return AssistantFacade::DictationState::failed;
    }
    return AssistantFacade::DictationState::idle;
}

// The offers' caption, worded for task actions when any offer files tasks, issues or tickets.
QString answerActionCaption(const QString &answer, const QList<AnswerActionPlanner::Action> &actions)
{
    static const QStringList taskNouns = { QStringLiteral("task"), QStringLiteral("issue"), QStringLiteral("ticket") };
    const bool hasTaskAction
        = std::any_of(actions.begin(), actions.end(), [](const AnswerActionPlanner::Action &action) {
              return taskNouns.contains(AnswerActionPlanner::label(action.toolName).noun);
          });
    return AnswerChecklist::actionGroupTitle(answer, hasTaskAction).value_or(QStringLiteral("Do this"));
}

StagedAnswerAction stagedAnswerActionOf(const std::optional<AppState::PendingAnswerAction> &pending)
{
    if (!pending)
        return {};
    StagedAnswerAction staged { pending->id, pending->action, {}, pending->items };
    for (const QString &name : pending->fieldOrder)
        staged.fields.append({ name, pending->fields.value(name), pending->destinationKeys.contains(name) });
    return staged;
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
    m_changes->watch(store.promptResearchRetryProviderID);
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
    // Follow-ups: the dock chips follow the transcript's tail, the recording and the history.
    m_changes->watch(store.status);
    // The spreadsheet export follows the grant and its own fields.
    m_changes->watch(store.googleConnected);
    m_changes->watch(store.pendingSpreadsheetExport);
    m_changes->watch(store.lastCreatedSpreadsheetTitle);
    m_changes->watch(store.aiResponsePromptID);
    m_transcriptListening = store.transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    m_changes->watch(store.pendingClarification);
    m_changes->watch(store.dictationWindowStart);
    m_changes->watch(store.promptDraft);
    if (store.dictation) {
        connect(store.dictation.get(), &PromptDictation::stateChanged, m_changes, &ChangeCoalescer::schedule);
        // A take the time limit ended is transcribed without a press: its text is the composer's too.
        connect(store.dictation.get(), &PromptDictation::autoStopTranscribed, this,
            [this](const QString &text) { AppState::appendToComposer(text, assistantComposerBinding(this)); });
    }
    m_changes->watch(store.answerActions);
    m_changes->watch(store.pendingAnswerAction);
    m_changes->watch(store.runningAnswerAction);
    m_changes->watch(store.answerActionResult);
    m_changes->watch(store.answerActionItemResults);
    m_changes->watch(store.factChecking);
    m_changes->watch(store.showFactCheck);
    m_changes->watch(store.factClaims);
    m_changes->watch(store.factCheckError);
    m_changes->watch(store.factCheckSearch);
    m_changes->watch(store.pendingDecisionReview);
    m_changes->watch(store.editingLedgerDecision);
    m_changes->watch(store.ledgerEditSaving);
    m_changes->watch(store.ledgerEditError);
    m_changes->watch(store.ledgerDecisions);
    m_changes->watch(store.locallyCapturedDecisions);
    m_changes->watch(store.ledgerLoading);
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
        batch.set(m_dockChips, m_store.dockChips());
        batch.set(m_researchRetryProviderID, m_store.promptResearchRetryProviderID.value().value_or(QString()));
        const std::optional<PendingClarification> pending = m_store.pendingClarification.value();
        batch.set(m_hasPendingClarification, pending.has_value());
        batch.set(m_clarificationQuestions, pending ? pending->questions : QList<ClarifyingQuestion>());
        batch.set(m_dictationState, dictationStateOf(m_store));
        batch.set(m_callDictationOpen, m_store.dictationWindowStart.value().has_value());
        const std::optional<PromptDraft> draft = m_store.promptDraft.value();
        batch.set(m_hasPromptDraft, draft.has_value());
        batch.set(m_promptDraft, draft.value_or(PromptDraft {}));
        batch.set(m_answerActions, m_store.answerActions.value());
        batch.set(
            m_answerActionGroupTitle, answerActionCaption(m_store.aiResponse.value(), m_store.answerActions.value()));
        batch.set(m_hasStagedAnswerAction, m_store.pendingAnswerAction.value().has_value());
        batch.set(m_stagedAnswerAction, stagedAnswerActionOf(m_store.pendingAnswerAction.value()));
        batch.set(m_isCommittingAnswerAction, m_store.runningAnswerAction.value().has_value());
        batch.set(m_answerActionResult, m_store.answerActionResult.value().value_or(QString()));
        batch.set(m_answerActionItemResults, m_store.answerActionItemResults.value());
        batch.set(m_factChecking, m_store.factChecking.value());
        batch.set(m_showFactCheck, m_store.showFactCheck.value());
        batch.set(m_factClaims, m_store.factClaims.value());
        batch.set(m_factCheckError, m_store.factCheckError.value().value_or(QString()));
        batch.set(m_factCheckSearch, m_store.factCheckSearch.value());
        const std::optional<CapturedDecision> review = m_store.pendingDecisionReview.value();
        batch.set(m_decisionReviewPending, review.has_value());
        batch.set(m_decisionReviewDraft, review.value_or(CapturedDecision::blank()));
        const std::optional<LedgerDecision> editing = m_store.editingLedgerDecision.value();
        batch.set(m_ledgerDecisionEditing, editing.has_value());
        batch.set(m_editingLedgerDecision, editing.value_or(LedgerDecision {}));
        batch.set(m_ledgerEditSaving, m_store.ledgerEditSaving.value());
        batch.set(m_ledgerEditError, m_store.ledgerEditError.value().value_or(QString()));
        batch.set(m_ledgerDecisions, m_store.ledgerDecisions.value());
        batch.set(m_locallyCapturedDecisions, m_store.locallyCapturedDecisions.value());
        batch.set(m_ledgerLoading, m_store.ledgerLoading.value());
        batch.set(m_hasAnswerContent, m_store.hasContent());
        batch.set(m_clipboardText, m_store.dialogClipboardText());
        batch.set(m_canExportAnswer, m_store.canExportAssistantAnswer());
        batch.set(m_spreadsheetProposals, m_store.answerSpreadsheetProposals());
        const std::optional<GoogleFileExportProposal> sheet = m_store.pendingSpreadsheetExport.value();
        batch.set(m_pendingSpreadsheetSummary, sheet ? sheet->summary() : QString());
        batch.set(m_lastCreatedSpreadsheetTitle, m_store.lastCreatedSpreadsheetTitle.value().value_or(QString()));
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

bool AssistantFacade::canRetryResearch(const QString &providerID) const
{
    return m_store.canRetryPromptResearch(providerID);
}

void AssistantFacade::retryResearch(const QString &providerID)
{
    m_store.retryPromptResearch(providerID);
}

void AssistantFacade::setWordFileLocation(std::function<std::optional<QString>(const QString &proposedName)> location)
{
    m_store.documentExportRoutes.wordFileLocation = std::move(location);
}

void AssistantFacade::exportAnswerAsWordFile()
{
    m_store.startWordFileExport();
}

void AssistantFacade::exportAnswerToGoogleDoc()
{
    m_store.startGoogleDocsExport();
}

void AssistantFacade::exportAnswerToNotion()
{
    m_store.startNotionExport();
}

void AssistantFacade::prepareSpreadsheetExport(const GoogleFileExportProposal &proposal)
{
    m_store.prepareSpreadsheetExport(proposal);
}

void AssistantFacade::confirmSpreadsheetExport()
{
    m_store.startSpreadsheetExportCommit();
}

void AssistantFacade::cancelSpreadsheetExport()
{
    m_store.cancelSpreadsheetExport();
}

void AssistantFacade::undoLastSpreadsheetExport()
{
    m_store.startUndoLastSpreadsheetExport();
}

void AssistantFacade::recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID)
{
    m_store.recordAnswerFeedback(feedback, exchangeID);
}

void AssistantFacade::deleteExchange(const QUuid &id)
{
    m_store.deleteExchange(id);
}

void AssistantFacade::ask(const QString &text)
{
    m_store.ask(text);
}

void AssistantFacade::resolveClarification(const QList<ClarificationAnswer> &answers)
{
    m_store.resolveClarification(answers);
}

void AssistantFacade::skipClarification()
{
    m_store.skipClarification();
}

void AssistantFacade::setComposerText(const QString &text)
{
    m_composerText = text;
}

void AssistantFacade::toggleDictation()
{
    m_store.toggleDictation(assistantComposerBinding(this));
}

void AssistantFacade::beginNewPrompt()
{
    m_store.beginNewPrompt();
}

void AssistantFacade::beginPromptFromText(const QString &text)
{
    m_store.beginPromptFromText(text);
}

void AssistantFacade::saveCustomPrompt(const QuickPrompt &prompt)
{
    m_store.saveCustomPrompt(prompt);
}

void AssistantFacade::deleteCustomPrompt(const QString &id)
{
    m_store.deleteCustomPrompt(id);
}

void AssistantFacade::prepareAnswerAction(const AnswerActionPlanner::Action &action)
{
    m_store.prepareAnswerAction(action);
}

void AssistantFacade::confirmAnswerAction(
    const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &keptItems)
{
    m_store.confirmAnswerAction(fields, keptItems);
}

void AssistantFacade::cancelAnswerAction()
{
    m_store.dismissPendingAnswerAction();
}

void AssistantFacade::runFactCheck(bool searchWeb)
{
    m_store.runFactCheck(std::nullopt, searchWeb);
}

void AssistantFacade::logDecision()
{
    m_store.runLogDecision(std::nullopt);
}

void AssistantFacade::fileReviewedDecision(const CapturedDecision &decision)
{
    m_store.resumeDecisionReview(decision);
}

void AssistantFacade::dismissDecisionReview()
{
    m_store.resumeDecisionReview(std::nullopt);
}

void AssistantFacade::refreshLedger(bool quiet)
{
    m_store.startLedgerRefresh(quiet);
}

void AssistantFacade::saveLedgerDecisionEdit(const QString &id, const QString &title,
    const std::optional<QString> &statement, const QString &status, const std::optional<QString> &rationale)
{
    m_store.saveLedgerDecisionEdit(id, title, statement, status, rationale);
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
