// What the grounding area reaches of the store, and the store's error and empty-capture texts
// of an answer.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreWiring.h"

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
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkReply>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// Builds the bundle of references and callbacks through which the grounding code reads and changes
// the store, and words the sentence a user sees for a failed request or an empty decision search.
// Members bound directly are evaluated while the context is built, so the parts they dereference
// must exist by then. The lambdas hold the store pointer and look their part up on each call, so
// they see later changes but need the store to outlive the context. The two text functions keep no
// state and depend only on their arguments and the configuration.
appstate::GroundingContext appstate::StoreWiring::groundingContext(AppState *store)
{
    // Designated initialisers must follow the declaration order of the struct's members, so a new
    // member goes here at the same position it has in GroundingContext.
    return appstate::GroundingContext {
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .googleWorkspace = *store->m_googleWorkspace,
        .liveAnswer = *store->m_liveAnswer,
        .assistant = store->assistant(),
        .contextState = store->contextState(),
        .captureAccount
        = [store](bool includeMCP) { return store->m_accountScope->captureOperationContext(includeMCP); },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &context, bool requireGroundingScope) {
                return store->m_accountScope->operationContextIsCurrent(context, requireGroundingScope);
            },
        .modelLeaseIsCurrent =
            [store](const appstate::AccountBoundModelLease &lease) {
                return store->m_accountScope->modelLeaseIsCurrent(lease);
            },
        .model = [store] { return store->llm; },
        .accountModel =
            [store](const appstate::AccountBoundModelLease &lease, const appstate::AccountOperationContext &context) {
                // Unlike the model callback, which returns whatever the store holds at the moment
                // of the call, this one asks for the gateway that belongs to the given lease and
                // account context.
                return store->m_modelAccess->gateway(lease, context);
            },
        .accountToken = [store](TaskContext context,
                            bool forceRefresh) { return store->m_modelAccess->accessToken(context, forceRefresh); },
        .ledgerBackend = [store] { return store->m_decisionLedger->backend(); },
        .ledgerConfigured
        = [store](
              const Config::Environment &environment) { return store->m_accountScope->ledgerConfigured(environment); },
        .connectorManager = [store] { return store->mcp.data(); },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .promptTranscript = [store](qsizetype cap) { return store->m_conversation->promptTranscript(cap); },
        .transcriptTail = [store](qsizetype characters) { return store->m_conversation->transcriptTail(characters); },
        .installPlan = [store](const QList<WorkflowStep> &steps) { store->m_liveAnswer->installWorkflowPlan(steps); },
        .updateStep =
            [store](const QString &appID, const std::optional<QString> &label, WorkflowStep::Status status,
                const std::optional<QString> &detail, const std::optional<QString> &tool) {
                // Step updates go to the same live answer that installPlan fills, so the app ID
                // passed here has to be one that the installed plan uses.
                store->m_liveAnswer->updateWorkflowStep(appID, label, status, detail, tool);
            },
        .ledgerReader = store->m_dependencies.decisionLedgerReader,
        .microsoftDocumentReader = store->m_dependencies.microsoftLinkedDocumentReader,
        // The grant is built after the grounding; a token is asked for only later.
        .microsoftAccessToken
        = [store](TaskContext context) { return store->m_microsoftGrant->freshAccessToken(std::move(context)); },
        .googleAgendaReader = store->m_dependencies.googleAgendaReader,
        .googleDocumentReader = store->m_dependencies.googleLinkedDocumentReader,
        .downloadedFileImporter = store->m_dependencies.downloadedFileImporter,
        .teamServices = store->m_dependencies.hooks.teamServicesOverride,
        .designedPromptWorkflows = store->designedPromptWorkflows,
        .promptWorkflowSources = store->promptWorkflowSources,
        .connectedGlossaryGeneration = store->connectedGlossaryGeneration,
        .connectedGlossarySuggestions = store->connectedGlossarySuggestions,
        .connectedGlossarySuggestionMessage = store->connectedGlossarySuggestionMessage,
        .connectedGlossarySuggestionStatus = store->connectedGlossarySuggestionStatus,
        .glossaryReviewPending = store->glossaryReviewPending,
        .connectedGlossaryAcceptedCount = store->connectedGlossaryAcceptedCount,
        .connectedGlossaryRejectedCount = store->connectedGlossaryRejectedCount,
        .connectedGlossaryRejectedKeys = store->connectedGlossaryRejectedKeys,
        .connectedGlossaryActiveRunID = store->connectedGlossaryActiveRunID,
        .connectedGlossarySources = store->m_dependencies.connectedGlossarySourceProvider,
        .sleeper = store->storeSleeperRef(),
        .captureModelLease =
            [store](TaskContext context, appstate::AccountOperationContext account) {
                // Grounding supplies two arguments only; the third is fixed to none here. Both
                // arrive by value and are moved on, so neither may be read after this call.
                return store->m_modelAccess->captureLease(std::move(context), std::move(account), std::nullopt);
            },
        .diagnostics = [store] { return store->devCallDiagnostics; },
        .beforeGlossaryModelLeaseCapture = store->m_dependencies.hooks.connectedGlossaryBeforeModelLeaseCapture,
        .beforeGlossarySourceTransport = store->m_dependencies.hooks.connectedGlossaryBeforeSourceTransport,
        .beforeGlossaryRankerTransport = store->m_dependencies.hooks.connectedGlossaryBeforeRankerTransport,
        .isRecording
        = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        // The composer is built after the grounding; the rebuild runs once both stand.
        .customPrompts = [store] { return store->m_composer->customPrompts().value(); },
    };
}

// Looks at the same exception twice: first for a transport failure on the way to the backend,
// which gets a fixed sentence, then for the text the error itself carries. The result is never
// empty, because a blank text ends at the last return. The pointer must hold an exception, since
// rethrowing a null one is undefined behaviour.
QString appstate::explain(const std::exception_ptr &error, const Config::Environment &environment)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLTransportError &transport) {
        // The transport error's code is cast to Qt's enum so that it can be compared by name
        // below.
        const auto code = QNetworkReply::NetworkError(transport.code());
        // Trimming makes an address of nothing but spaces count as empty, and the backend texts
        // are then not used.
        const QString base = text::trimmed(Config::backendBaseURL(environment));
        // If one of the three conditions fails, the handler ends without returning and the second
        // pass below words the same error.
        if (BackendGateway::isBackendUnreachable(error) && Config::llmViaBackend(environment) && !base.isEmpty()) {
            // These two codes speak of the network itself, so the text asks for a connection.
            // Other unreachable cases, such as a refused connection, get the longer text that
            // quotes the base address.
            if (code == QNetworkReply::NetworkSessionFailedError || code == QNetworkReply::TemporaryNetworkFailureError)
                return u"No network connection \u2014 Brindove routes answers through its backend, so this needs "
                       u"one."_s;
            return u"Can't reach Brindove's servers, so answers can't run right now. Check your connection and try "
                   u"again \u2014 if it keeps failing, contact support and quote "_s
                + base + u"."_s;
        }
    } catch (...) { }
    // The strip that shows this is a failure already: an app error's own text says what failed and
    // goes as written; only a text that is not written for people gets a lead saying so.
    try {
        // Handlers are tried in the order written, so the app's own Error stays ahead of
        // std::exception; otherwise its text could pick up the general lead.
        std::rethrow_exception(error);
    } catch (const Error &failure) {
        // A blank message leaves this handler without a return. The sibling handlers are not tried
        // after that, so control goes straight to the final sentence.
        if (const QString said = text::trimmed(failure.userMessage()); !said.isEmpty())
            return said;
    } catch (const std::exception &failure) {
        // The bytes of what() are read as UTF-8; "timeout" becomes "The request failed: timeout".
        if (const QString said = text::trimmed(QString::fromUtf8(failure.what())); !said.isEmpty())
            return u"The request failed: "_s + said;
    } catch (...) { }
    // Reached by errors with a blank text and by thrown objects that are neither of the two types
    // above.
    return u"The request failed, and Brindove could not tell why. Try again."_s;
}

QString appstate::logDecisionNothingFoundMessage(qsizetype readCharacters)
{
    // The word count is an estimate at six characters a word, using integer division: 1200
    // characters give 200, while 5 give 0 and are raised to 1. The explicit qsizetype is needed
    // because std::max cannot deduce one type from an int literal and a qsizetype.
    const qsizetype words = std::max<qsizetype>(1, readCharacters / 6);
    return u"I read the call so far (about "_s + QString::number(words)
        + u" words) and found no committed decision \u2014 a topic discussed is not a decision made. "_s
        + u"If the group did commit to something, write it in the sheet and it will be filed; "_s
        + u"or say it once more in a sentence and press the pin again."_s;
}

} // namespace velmora
