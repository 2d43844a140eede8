// What the attached folders reach of the store: the call-context fields, the shared busy mark,
// the account scope and the test hook awaited after each scan.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/Grounding/Grounding.h"

namespace velmora {

appstate::ContextFoldersContext AppState::contextFoldersContext()
{
    return appstate::ContextFoldersContext {
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .contextFolders = contextFolders,
        .lastError = lastError,
        .contextImporting = [this] { return contextImporting.value(); },
        // Counted with the file imports', so that none ends another's mark.
        .beginImporting =
            [this] {
                if (contextImportingCount++ == 0)
                    contextImporting = true;
            },
        .endImporting =
            [this] {
                if (--contextImportingCount <= 0) {
                    contextImportingCount = 0;
                    contextImporting = false;
                }
            },
        .captureAccount = [this] { return m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &account) {
                return m_accountScope->operationContextIsCurrent(account, false);
            },
        .refreshGlossarySuggestions
        = [this] { m_grounding->proposeGlossaryFromContextFiles(m_accountScope->allContextFiles(), std::nullopt); },
        .afterScan = m_dependencies.hooks.contextFolderAfterScan,
    };
}

} // namespace velmora
