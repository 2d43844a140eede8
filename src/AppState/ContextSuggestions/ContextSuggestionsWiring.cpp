// What the context suggestions and the workspace document imports reach of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "Config/ConfigSelection.h"
#include "Integrations/GoogleSheetsService.h"
#include "Integrations/PickerSession.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/GoogleLinkedDocumentReference.h"
#include "Models/Integrations/MicrosoftLinkedDocumentReference.h"
#include "Models/Integrations/StableLoopbackPort.h"
#include "Net/BackendPinning.h"
#include "Platform/SharedURLSession.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Builds the context object that the suggestions and document imports work through, binding the
// store's services and shared values and settling where documents are read from. An injected
// dependency wins where one is given; the public sheet reader, the picker handoff, the port, the
// timeout and the backend address each have a default for when it is absent. The linked-document
// reader, the Microsoft reader and the URL opener are passed on as they are, with no default.
appstate::ContextSuggestionsContext appstate::StoreWiring::contextSuggestionsContext(AppState *store)
{
    const AppStateDependencies &dependencies = store->m_dependencies;
    // A Doc goes to its own reader when one was given; everything else to the linked-document one.
    auto googleReader
        = [docs = dependencies.googleDocsReader, linked = dependencies.googleLinkedDocumentReader](TaskContext context,
              GoogleLinkedDocumentReference reference, QString accessToken) -> QCoro::Task<FetchedDocument> {
        // The Docs reader takes the bare id, as the service is already settled by this test. With
        // no Docs reader, a Doc falls through to the linked reader, which gets the whole
        // reference.
        if (docs && reference.service == GoogleService::docs)
            co_return co_await docs(std::move(context), reference.id, std::move(accessToken));
        co_return co_await linked(std::move(context), std::move(reference), std::move(accessToken));
    };
    auto publicSheetReader = dependencies.googlePublicSheetsReader;
    if (!publicSheetReader)
        publicSheetReader = [](TaskContext context, QString spreadsheetID) {
            // This default takes no access token, so a sheet can be read without a Google grant.
            return GoogleSheetsService::readPublic(std::move(context), std::move(spreadsheetID), sharedURLSession());
        };
    auto handoff = dependencies.googlePickerHandoff;
    if (!handoff)
        handoff = [](TaskContext context, QString base, QString accessToken, QString state) {
            return PickerSession::handoffCode(std::move(context), std::move(base), std::move(accessToken),
                std::move(state), BackendPinning::shared());
        };
    // Copied so that the lambda below owns its value. The address is resolved at each call, so
    // without an injected one the configuration is asked anew every time rather than fixed at
    // wiring.
    auto backendURL = dependencies.googlePickerBackendURL;
    return appstate::ContextSuggestionsContext {
        .defaults = store->userDefaults(),
        .clock = store->storeClockRef(),
        .google = *store->m_googleWorkspace,
        .microsoft = *store->m_microsoftGrant,
        .accountScope = *store->m_accountScope,
        .savedCalls = *store->m_savedCalls,
        .eventPrep = *store->m_eventPrep,
        .upcomingMeetings = store->upcomingMeetings,
        .contextFiles = store->contextFiles,
        .contextImporting = store->contextImporting,
        .lastError = store->lastError,
        .googleReader = std::move(googleReader),
        .publicSheetReader = std::move(publicSheetReader),
        .microsoftReader = dependencies.microsoftLinkedDocumentReader,
        .pickerPort = dependencies.googlePickerPort.value_or(StableLoopbackPort::port(u"google-picker"_s)),
        .pickerTimeoutSeconds = dependencies.googlePickerTimeoutSeconds.value_or(300),
        .backendBaseURL = [backendURL] { return backendURL ? *backendURL : Config::backendBaseURL(); },
        .pickerHandoff = std::move(handoff),
        .openURL = dependencies.externalURLOpener,
        .activate = {},
    };
}

} // namespace velmora
