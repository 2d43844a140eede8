// Context ownership: the live call's context keeps only what the current account's namespace
// owns, so nothing read under one account stays in front of the next.

#include "AccountSession.h"

#include "MCP/MCPConnectionManager.h"

namespace velmora::appstate {

void AccountSession::enforceContextOwnership(bool refreshManager, bool credentialStateIsAuthoritative)
{
    AccountSessionContext &store = m_context;
    MCPConnectionManager *const manager = store.connectionManager ? store.connectionManager() : nullptr;

    std::optional<QString> ownerNamespace;
    if (refreshManager && manager) {
        const bool accountChanged = credentialStateIsAuthoritative
            || (store.persistedConnectionStateLoaded && store.persistedConnectionStateLoaded())
            || store.kestromConnectionMutatedSinceLaunch;
        if (manager->accountContextActivated() || accountChanged) {
            if (store.handleAccountContextChanged)
                store.handleAccountContextChanged(*manager);
            // Read back after the manager took the account up.
            if (manager->accountContextActivated())
                ownerNamespace = manager->tokenAccountScope().storageNamespace();
        }
    } else if (store.currentContextOwnerNamespace) {
        ownerNamespace = store.currentContextOwnerNamespace();
    }

    // A context set is applied whole or not at all: one of another owner takes its notes along.
    if (store.appliedAccountContextSet
        && (!ownerNamespace || *ownerNamespace != store.appliedAccountContextSet->ownerNamespace)) {
        publish(store.contextFiles, QList<ImportedContextFile>());
        publish(store.contextNotes, QString());
        store.appliedAccountContextSet.reset();
        return;
    }
    const QList<ImportedContextFile> kept
        = ImportedContextFile::filteringForAccount(store.contextFiles.value(), ownerNamespace);
    if (kept != store.contextFiles.value())
        publish(store.contextFiles, kept);
}

} // namespace velmora::appstate
