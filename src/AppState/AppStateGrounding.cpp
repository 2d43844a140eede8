// What the grounding area reaches of the store, and the store's error and empty-capture texts
// of an answer.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "AI/BackendGateway.h"
#include "AI/DecisionLogService.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Config/Config.h"
#include "Net/DomainError.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkReply>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// Gives the grounding area its view of the store and holds two builders of answer texts. The
// context joins areas, injected readers and the glossary's fields with lambdas that look up the
// model, transcript or call goal when asked. Account and lease checks go to the account scope,
// while tokens, leases and gateways come from model access, so a caller can capture first and
// check again after a wait. The text builders are free functions that work without a store: one
// words an exception, the other an empty decision search.
appstate::GroundingContext AppState::groundingContext()
{
    return appstate::GroundingContext {
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .googleWorkspace = *m_googleWorkspace,
        .liveAnswer = *m_liveAnswer,
        .assistant = assistant(),
        .contextState = contextState(),
        .captureAccount = [this](bool includeMCP) { return m_accountScope->captureOperationContext(includeMCP); },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &context, bool requireGroundingScope) {
                // The caller decides whether the grounding scope must match too, so one callback
                // serves work bound to the account alone and work that also depends on its
                // sources.
                return m_accountScope->operationContextIsCurrent(context, requireGroundingScope);
            },
        .modelLeaseIsCurrent
        = [this](const appstate::AccountBoundModelLease &lease) { return m_accountScope->modelLeaseIsCurrent(lease); },
        .model = [this] { return llm; },
        .accountModel
        = [this](const appstate::AccountBoundModelLease &lease,
              const appstate::AccountOperationContext &context) { return m_modelAccess->gateway(lease, context); },
        .accountToken
        = [this](TaskContext context, bool forceRefresh) { return m_modelAccess->accessToken(context, forceRefresh); },
        .ledgerBackend = [this] { return m_decisionLedger->backend(); },
        .ledgerConfigured
        = [this](const Config::Environment &environment) { return m_accountScope->ledgerConfigured(environment); },
        .connectorManager = [this] { return mcp.data(); },
        .callGoal = [this] { return effectiveCallGoal(); },
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .promptTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .transcriptTail = [this](qsizetype characters) { return m_conversation->transcriptTail(characters); },
        .installPlan = [this](const QList<WorkflowStep> &steps) { m_liveAnswer->installWorkflowPlan(steps); },
        .updateStep =
            [this](const QString &appID, const std::optional<QString> &label, WorkflowStep::Status status,
                const std::optional<QString> &detail, const std::optional<QString> &tool) {
                // A missing label, detail or tool is passed on as missing. No default is filled in
                // here, so what absence means for a row is up to the live answer.
                m_liveAnswer->updateWorkflowStep(appID, label, status, detail, tool);
            },
        .ledgerReader = m_dependencies.decisionLedgerReader,
        .microsoftDocumentReader = m_dependencies.microsoftLinkedDocumentReader,
        // The grant is built after the grounding; a token is asked for only later.
        .microsoftAccessToken
        = [this](TaskContext context) { return m_microsoftGrant->freshAccessToken(std::move(context)); },
        .googleAgendaReader = m_dependencies.googleAgendaReader,
        .googleDocumentReader = m_dependencies.googleLinkedDocumentReader,
        .downloadedFileImporter = m_dependencies.downloadedFileImporter,
        .teamServices = m_dependencies.hooks.teamServicesOverride,
        .designedPromptWorkflows = designedPromptWorkflows,
        .promptWorkflowSources = promptWorkflowSources,
        .connectedGlossaryGeneration = connectedGlossaryGeneration,
        .connectedGlossarySuggestions = connectedGlossarySuggestions,
        .connectedGlossarySuggestionMessage = connectedGlossarySuggestionMessage,
        .connectedGlossarySuggestionStatus = connectedGlossarySuggestionStatus,
        .glossaryReviewPending = glossaryReviewPending,
        .connectedGlossaryAcceptedCount = connectedGlossaryAcceptedCount,
        .connectedGlossaryRejectedCount = connectedGlossaryRejectedCount,
        .connectedGlossaryRejectedKeys = connectedGlossaryRejectedKeys,
        .connectedGlossaryActiveRunID = connectedGlossaryActiveRunID,
        .connectedGlossarySources = m_dependencies.connectedGlossarySourceProvider,
        .sleeper = storeSleeperRef(),
        .captureModelLease =
            [this](TaskContext context, appstate::AccountOperationContext account) {
                // The last argument is left unset, whereas the transcript enhancement passes false
                // for it, so the two leases are not asked for on the same terms.
                return m_modelAccess->captureLease(std::move(context), std::move(account), std::nullopt);
            },
        .diagnostics = [this] { return devCallDiagnostics; },
        .beforeGlossaryModelLeaseCapture = m_dependencies.hooks.connectedGlossaryBeforeModelLeaseCapture,
        .beforeGlossarySourceTransport = m_dependencies.hooks.connectedGlossaryBeforeSourceTransport,
        .beforeGlossaryRankerTransport = m_dependencies.hooks.connectedGlossaryBeforeRankerTransport,
        .isRecording = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        // The composer is built after the grounding; the rebuild runs once both stand.
        .customPrompts = [this] { return m_composer->customPrompts().value(); },
    };
}

// Turns a caught exception into the text shown in place of an answer. An unreachable backend gets
// one of two special messages, and everything else gets the general description. Each result
// starts with "Error:", which scheduleFollowUps looks for when it withholds chips, so the prefix
// must stay the same in both places. The pointer must hold an exception, because rethrowing a null
// one is undefined.
QString appstate::explain(const std::exception_ptr &error, const Config::Environment &environment)
{
    try {
        // An exception_ptr does not reveal its type, so the error is thrown again to let the
        // handlers sort it.
        std::rethrow_exception(error);
    } catch (const URLTransportError &transport) {
        const auto code = QNetworkReply::NetworkError(transport.code());
        // Trimming makes a base URL of only spaces count as unset, so it can't be quoted as a
        // blank in the message below.
        const QString base = text::trimmed(Config::backendBaseURL(environment));
        // All three conditions must hold. If answers do not go through the backend, for example,
        // the handler ends without returning and the general text is used, since naming the
        // backend would mislead.
        if (BackendGateway::isBackendUnreachable(error) && Config::llmViaBackend(environment) && !base.isEmpty()) {
            // These two codes point to the device's own connection, so this message leaves out the
            // support contact and the URL that the other one quotes.
            if (code == QNetworkReply::NetworkSessionFailedError || code == QNetworkReply::TemporaryNetworkFailureError)
                return u"Error: no network connection \u2014 Brindove routes answers through its backend, so this "
                       u"needs one."_s;
            return u"Error: can't reach Brindove's servers, so answers can't run right now. Check your connection "
                   u"and try again \u2014 if it keeps failing, contact support and quote "_s
                + base + u"."_s;
        }
    } catch (...) { }
    // Reached in two ways: through the empty catch-all for other exception types, and by a
    // transport error that failed the condition above.
    return u"Error: "_s + userErrorDescription(error, u"Something went wrong."_s);
}

// Words the reply to a decision search that found nothing. It says how much was read, so the user
// can tell a call that was read without result from one that was hardly read.
QString appstate::logDecisionNothingFoundMessage(qsizetype readCharacters)
{
    // Estimates words at six characters each: 1,200 characters give 200, and so do 1,205, because
    // the division drops the remainder. Below six the quotient is 0, which max raises to 1, so an
    // empty call also reports 1.
    const qsizetype words = std::max<qsizetype>(1, readCharacters / 6);
    return u"I read the call so far (about "_s + QString::number(words)
        + u" words) and found no committed decision \u2014 a topic discussed is not a decision made. "_s
        + u"If the group did commit to something, write it in the sheet and it will be filed; "_s
        + u"or say it once more in a sentence and press the pin again."_s;
}

} // namespace velmora
