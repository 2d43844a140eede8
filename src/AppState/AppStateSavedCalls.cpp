// The store's list of saved calls.

#include "AppState.h"

#include "Config/ConfigCredentials.h"
#include "Context/LiveHistoryContextService.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<QString> unreadableSavedCallsText(int unreadable)
{
    if (unreadable <= 0)
        return std::nullopt;
    if (unreadable == 1)
        return u"One saved call could not be read."_s;
    return u"%1 saved calls could not be read."_s.arg(unreadable);
}

} // namespace

void AppState::reloadSavedSessions()
{
    if (!sessionStore) {
        Qt::beginPropertyUpdateGroup();
        savedSessions = QList<SavedSession>();
        unreadableSavedCallsNotice = std::nullopt;
        Qt::endPropertyUpdateGroup();
        return;
    }
    const Config::KestromSessionSnapshot account = Config::kestromSessionSnapshot();
    const QString owner = LiveHistoryContextService::activeOwnerID(
        account.session ? account.session->accountScopeID() : std::nullopt, account.session.has_value());
    // Only the current owner's calls; none at all while the deletion journal cannot be trusted.
    // Files that do not read stay as they are; the list says how many there are.
    const SessionStore::Contents contents = sessionStore->contents();
    const QList<SavedSession> visible = MeetingDeletionOutbox::authorizedSessions(contents.sessions, owner,
        UserDefaults::standard(), [](const QList<SavedSession> &sessions, const QString &ownerID) {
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
    Qt::beginPropertyUpdateGroup();
    savedSessions = listed;
    unreadableSavedCallsNotice = unreadableSavedCallsText(contents.unreadable);
    Qt::endPropertyUpdateGroup();
}

} // namespace velmora
