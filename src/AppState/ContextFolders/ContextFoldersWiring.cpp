// What the attached folders reach of the store: the call-context fields, the shared busy mark,
// the account scope and the test hook awaited after each scan.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/StoreWiring.h"

namespace velmora {

appstate::ContextFoldersContext appstate::StoreWiring::contextFoldersContext(AppState *store)
{
    return appstate::ContextFoldersContext {
        .defaults = store->userDefaults(),
        .clock = store->storeClockRef(),
        .contextFolders = store->contextFolders,
        .lastError = store->lastError,
        .contextImporting = [store] { return store->contextImporting.value(); },
        // Counted with the file imports', so that none ends another's mark.
        .beginImporting =
            [store] {
                if (store->contextImportingCount++ == 0)
                    store->contextImporting = true;
            },
        .endImporting =
            [store] {
                if (--store->contextImportingCount <= 0) {
                    store->contextImportingCount = 0;
                    store->contextImporting = false;
                }
            },
        .captureAccount = [store] { return store->m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &account) {
                return store->m_accountScope->operationContextIsCurrent(account, false);
            },
        .refreshGlossarySuggestions =
            [store] {
                store->m_grounding->proposeGlossaryFromContextFiles(
                    store->m_accountScope->allContextFiles(), std::nullopt);
            },
        .afterScan = store->m_dependencies.hooks.contextFolderAfterScan,
    };
}

} // namespace velmora
