// What the transcript enhancement reaches of the store: the call's lines and context files and
// the one way an enhancement rewrites them, the account session and model lease of a request,
// the connected apps and their setting, the merge's gateway and model, and the injected fetch
// and merge.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/StoreWiring.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"

namespace velmora {

// Hands the enhancement its view of the store. The lambdas keep the raw store pointer and read at
// each call, so a check after a wait sees the present session, lines and connection; the store
// must outlive this context. `sleeper`, `recording` and the hooks are read once here instead, so
// m_recording must exist already.
appstate::TranscriptEnhancementContext appstate::StoreWiring::transcriptEnhancementContext(AppState *store)
{
    const AppStateDependencies::Hooks &hooks = store->m_dependencies.hooks;
    return appstate::TranscriptEnhancementContext {
        .sleeper = store->storeSleeperRef(),
        .recording = *store->m_recording,
        .connections = [store] { return store->mcp.data(); },
        .sessionID = [store] { return store->currentSessionID; },
        .transcript = [store] { return store->transcript.value(); },
        .contextFiles = [store] { return store->contextFiles.value(); },
        .rewriteCall =
            [store](std::optional<QList<TranscriptEntry>> lines, QList<ImportedContextFile> files) {
                // An empty optional leaves the transcript as it is, while a list, even an empty
                // one, replaces it. The assignment goes through TranscriptLines::assign(), so
                // listeners hear edits just for the rows that differ, and StoreWiring's friendship
                // is what permits it.
                if (lines)
                    store->transcript = std::move(*lines);
                // Replaces the whole list, so the caller must start from contextFiles() and keep
                // what should stay, as publishContext() does.
                store->contextFiles = std::move(files);
            },
        .saveCall = [store] { store->m_savedCalls->save(false); },
        .showError = [store](std::optional<QString> message) { store->lastError = std::move(message); },
        .captureAccount = [store] { return store->m_accountScope->captureOperationContext(true); },
        .captureModelLease =
            [store](TaskContext context, appstate::AccountOperationContext account) {
                return store->m_modelAccess->captureLease(std::move(context), std::move(account), false);
            },
        .modelLeaseIsCurrent =
            [store](const appstate::AccountBoundModelLease &lease) {
                return store->m_accountScope->modelLeaseIsCurrent(lease);
            },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .callDigest = [store] { return store->callDigest; },
        .useConnectedApps = [store] { return store->useConnectedAppsInPrompts.value(); },
        .gateway = [store] { return store->m_dependencies.transcriptMergeGateway; },
        .model =
            [store] {
                // Evaluated when the merge is started, so a model chosen while the fetch or the
                // grounding was waiting is the one used.
                return LLMCatalog::fastAudit(
                    Config::selectedModel(store->userDefaults()), Config::llmViaBackend(), store->userDefaults());
            },
        .fetchOverride = hooks.firefliesTranscriptFetchOverride,
        .mergeOverride = hooks.firefliesEnhancementOverride,
        .beforeMerge = hooks.firefliesBeforeModelTransport,
    };
}

} // namespace velmora
