// What the live polish reaches of the store; the queue itself is the LivePolish area's.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "Config/Config.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Builds the set of services and callbacks through which live polishing sees the store. The
// callbacks keep the raw store pointer and read its state anew at each call, so the store must
// outlive the context. An owner taken through currentOwner is meant to be tested again through
// stillOwns once time has passed.
appstate::LivePolishContext appstate::StoreWiring::livePolishContext(AppState *store)
{
    return appstate::LivePolishContext {
        .polisher = store->m_dependencies.transcriptPolisher,
        .clock = store->storeClockRef(),
        .sleeper = store->storeSleeperRef(),
        .accepting =
            [store] {
                return Config::transcriptPolishEnabled(store->userDefaults())
                    && store->m_recording->status().value().kind == appstate::RecordingStatus::recording;
            },
        .currentOwner = [store]() -> std::optional<appstate::LivePolishOwner> {
            const QString ownerID = store->m_accountScope->historyOwnerID();
            std::optional<appstate::AccountOperationContext> account
                = store->m_accountScope->captureOperationContext(false);
            // No owner is given while the session has none, while it belongs to another history
            // owner than the present one, or without an account context.
            if (!store->currentSessionOwnerAccountID || *store->currentSessionOwnerAccountID != ownerID || !account)
                return std::nullopt;
            return appstate::LivePolishOwner { store->currentSessionID, ownerID, std::move(*account) };
        },
        .stillOwns =
            [store](const appstate::LivePolishOwner &owner) {
                // The owner's ID is compared with both the session's owner and the present history
                // owner, because either can change alone: after a switch from account A to B, an
                // owner taken under A fails even if the session ID is the same.
                return store->currentSessionID == owner.sessionID && store->currentSessionOwnerAccountID
                    && *store->currentSessionOwnerAccountID == owner.ownerID
                    && owner.ownerID == store->m_accountScope->historyOwnerID()
                    && store->m_accountScope->operationContextIsCurrent(owner.account, true);
            },
        .transcriptLineIDs =
            [store] {
                // A fresh set at each call; lines added later are not in it.
                QSet<QUuid> ids;
                for (const TranscriptEntry &line : store->transcript.value())
                    ids.insert(line.id());
                return ids;
            },
    };
}

} // namespace velmora
