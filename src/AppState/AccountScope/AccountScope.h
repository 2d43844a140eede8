#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Config/ConfigEnvironment.h"
#include "Context/ContextFolder.h"
#include "Models/ContextSet.h"
#include "Models/ImportedContextFile.h"
#include "Models/KestromSession.h"
#include "Models/Persistence/SavedSession.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class MCPConnectionManager;

namespace appstate {

// What the account subsystem does when the session notifications arrive; each may be empty.
struct AccountSessionHandlers
{
    std::function<bool(const KestromSession &session, bool alreadyPersisted)> applySession;
    std::function<void()> handleSessionExpired;
    std::function<void(const KestromSession &previous, const KestromSession &refreshed)> handleVerifiedSessionRefresh;
    std::function<void(bool refreshManager, bool credentialStateIsAuthoritative)> enforceContextOwnership;
};

// What the account scope reads of the rest of the store.
struct AccountScopeContext
{
    // The connector manager the store holds, or none.
    std::function<MCPConnectionManager *()> connectionManager;
    std::function<bool()> useConnectedAppsInPrompts;
    std::function<bool()> isRecording;
    // A call records or is paused.
    std::function<bool()> isSessionLive;
    // The account that owns the open call, once it has one.
    std::function<std::optional<QString>()> sessionOwnerAccountID;
    const StoreProperty<QList<ImportedContextFile>> &contextFiles;
    const StoreProperty<QList<ContextFolder>> &contextFolders;
    // Moves whenever the meeting history the account sees changes under a lease.
    const quint64 &meetingHistoryRevision;
    // The launch found the keyring locked and holds the stored account back until it is unlocked.
    std::function<bool()> accountHeldBackByKeyring {};
};

// The account work runs under: captures what an asynchronous operation started for, tells whether
// that still holds, and narrows context and history to the signed-in account. It also holds the
// handlers the account subsystem installs for the session notifications the store follows.
// Runs no tasks of its own.
class AccountScope final : public StoreArea
{
public:
    explicit AccountScope(AccountScopeContext context);

    // The account, connector account and grounding scope work is about to start under; none when
    // a connector manager is attached but cannot give its account lease (the work must not start).
    // While a keyring locked at launch holds the account back, and with it the connectors' account,
    // the work starts without the connectors instead, under the account as it stands.
    std::optional<AccountOperationContext> captureOperationContext(bool includeMCP) const;
    // Whether `context` still describes the live account (and connector account when it tracks
    // one). Callers re-check after every suspension and drop their result when this is false.
    bool operationContextIsCurrent(const AccountOperationContext &context, bool requireGroundingScope) const;
    // The model lease still names the signed-in account and its lifecycle (a refreshed token of
    // the same account keeps it current).
    bool modelLeaseIsCurrent(const AccountBoundModelLease &lease) const;

    // A backend is configured (its base URL is not blank); reads no account state.
    bool ledgerConfigured(const Config::Environment &environment = Config::Environment::current()) const;
    bool kestromAvailable(const Config::Environment &environment = Config::Environment::current()) const;
    bool hasGoogleSignInClient(const Config::Environment &environment = Config::Environment::current()) const;
    bool hasMicrosoftClient(const Config::Environment &environment = Config::Environment::current()) const;

    // The storage namespace of the account that owns context data; none while the attached
    // connector manager's account context is not activated or the account scope is unavailable.
    std::optional<QString> contextOwnerNamespace() const;
    QList<ContextFolder> visibleContextFolders() const;
    // The saved sets the signed-in account may see, in order: none holding a file it may not use,
    // and a set with Google Workspace files only under the account whose grant read them.
    QList<ContextSet> visibleContextSets(const QList<ContextSet> &sets) const;
    // Each saved call with its context files (when it lists any) narrowed to the current
    // account; one to one, order kept.
    QList<SavedSession> visibleSavedSessions(const QList<SavedSession> &sessions) const;
    QList<ImportedContextFile> safeContextFiles() const;
    QString historyOwnerID() const;
    // The history owner and revision of this moment; current while both still are.
    MeetingHistoryLease meetingHistoryLease() const;
    bool isMeetingHistoryLeaseCurrent(const MeetingHistoryLease &lease) const;
    QList<ImportedContextFile> allContextFiles() const;

    // Until the account subsystem installs its handlers, the notifications change nothing.
    void installSessionHandlers(AccountSessionHandlers handlers);
    bool applySession(const KestromSession &session, bool alreadyPersisted);
    void handleSessionExpired();
    void handleVerifiedSessionRefresh(const KestromSession &previous, const KestromSession &refreshed);
    void enforceContextOwnership(bool refreshManager, bool credentialStateIsAuthoritative);

private:
    AccountScopeContext m_context;
    AccountSessionHandlers m_sessionHandlers;
};

} // namespace appstate
} // namespace velmora
