// What the transcript enhancement reaches of the store: the call's lines and context files and
// the one way an enhancement rewrites them, the account session and model lease of a request,
// the connected apps and their setting, the merge's gateway and model, and the injected fetch
// and merge.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ModelAccess/ModelAccess.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"

namespace velmora {

appstate::TranscriptEnhancementContext AppState::transcriptEnhancementContext()
{
    const AppStateDependencies::Hooks &hooks = m_dependencies.hooks;
    return appstate::TranscriptEnhancementContext {
        .sleeper = storeSleeperRef(),
        .recording = *m_recording,
        .connections = [this] { return mcp.data(); },
        .sessionID = [this] { return currentSessionID; },
        .transcript = [this] { return transcript.value(); },
        .contextFiles = [this] { return contextFiles.value(); },
        .rewriteCall =
            [this](std::optional<QList<TranscriptEntry>> lines, QList<ImportedContextFile> files) {
                if (lines)
                    transcript = std::move(*lines);
                contextFiles = std::move(files);
            },
        .saveCall = [this] { m_savedCalls->save(false); },
        .showError = [this](std::optional<QString> message) { lastError = std::move(message); },
        .captureAccount = [this] { return m_accountScope->captureOperationContext(true); },
        .captureModelLease =
            [this](TaskContext context, appstate::AccountOperationContext account) {
                return m_modelAccess->captureLease(std::move(context), std::move(account), false);
            },
        .modelLeaseIsCurrent
        = [this](const appstate::AccountBoundModelLease &lease) { return m_accountScope->modelLeaseIsCurrent(lease); },
        .callGoal = [this] { return effectiveCallGoal(); },
        .callDigest = [this] { return callDigest; },
        .useConnectedApps = [this] { return useConnectedAppsInPrompts.value(); },
        .gateway = [this] { return m_dependencies.transcriptMergeGateway; },
        .model =
            [this] {
                return LLMCatalog::fastAudit(
                    Config::selectedModel(userDefaults()), Config::llmViaBackend(), userDefaults());
            },
        .fetchOverride = hooks.firefliesTranscriptFetchOverride,
        .mergeOverride = hooks.firefliesEnhancementOverride,
        .beforeMerge = hooks.firefliesBeforeModelTransport,
    };
}

} // namespace velmora
