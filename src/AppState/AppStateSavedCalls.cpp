// The store's list of saved calls.

#include "AppState.h"

#include "Config/ConfigCredentials.h"
#include "Context/LiveHistoryContextService.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"

namespace velmora {

void AppState::reloadSavedSessions()
{
    if (!sessionStore) {
        savedSessions = QList<SavedSession>();
        return;
    }
    const Config::KestromSessionSnapshot account = Config::kestromSessionSnapshot();
    const QString owner = LiveHistoryContextService::activeOwnerID(
        account.session ? account.session->accountScopeID() : std::nullopt, account.session.has_value());
    // Only the current owner's calls; none at all while the deletion journal cannot be trusted.
    const QList<SavedSession> visible = MeetingDeletionOutbox::authorizedSessions(
        sessionStore->list(), owner, userDefaults(), [](const QList<SavedSession> &sessions, const QString &ownerID) {
            QList<SavedSession> owned;
            for (const SavedSession &session : sessions)
                if (session.ownerAccountID == ownerID)
                    owned.append(session);
            return owned;
        });
    QList<SavedSession> listed;
    listed.reserve(visible.size());
    for (const SavedSession &session : visible)
        if (!deletedSessionIDs.contains(session.id))
            listed.append(session);
    savedSessions = listed;
}

} // namespace velmora
