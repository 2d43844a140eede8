#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkRequest;

namespace velmora {

class ChatArchiveStore;
class ImportBatchStore;
class KeychainStore;
class MCPConnectionManager;
class SessionStore;
struct HttpReply;

namespace AccountDeletion {
struct AttemptPreparation;
struct LedgerDamage;
struct PreparedAttempt;
struct RecordSnapshot;
} // namespace AccountDeletion

namespace appstate {

class AccountScope;
class StoreTestSeam;

// What the account deletion reaches of the rest of the store.
struct AccountDeletionContext
{
    UserDefaults &defaults;
    // The two published flags and the error toast; this area is their only writer.
    StoreProperty<bool> &accountDeletionInProgress;
    StoreProperty<bool> &accountDeletionIdentityRefreshInProgress;
    StoreProperty<std::optional<QString>> &lastError;
    // Every session change releases a barrier whose account changed and schedules the recovery.
    const StoreProperty<bool> &kestromConnected;
    const StoreProperty<std::optional<QString>> &kestromEmail;
    const StoreProperty<int> &sessionEpoch;
    const AccountScope &accountScope;
    // Where the deletion ledger lives; none in a store built without a keychain.
    std::shared_ptr<KeychainStore> credentialStore;
    // A call is starting, live, paused or stopping, or its start or stop task still runs.
    std::function<bool()> callInProgress;
    // The account's access token, refreshed when forced; an injected provider, when given, is
    // asked instead and without checking the account first.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext, bool forceRefresh)> accessToken;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext, bool forceRefresh)> accessTokenProvider;
    // The account backend's base URL.
    std::function<QString()> backendBaseURL;
    // Passed unchanged to the deletion request; the network when empty.
    std::function<QCoro::Task<HttpReply>(TaskContext, QNetworkRequest, QByteArray verb, QByteArray body)> requestSender;
    // Forgets an owner's meeting-sync consent and synced ids durably; true on success.
    std::function<bool(const QString &ownerID)> meetingSyncAccountStateForgetter;
    // Signs the deleted account out on this computer without a backend log-out; false (with its
    // own text shown) when the session could not be removed.
    std::function<bool()> signOutLocally;
    // The Google grant of the deleted account is revoked and cleared; the call on screen stays.
    std::function<void()> clearGoogleWorkspaceGrant;
    std::function<MCPConnectionManager *()> connectionManager;
    // The saved calls, chats and import batches that the deleted account's data is kept in.
    std::function<std::shared_ptr<SessionStore>()> sessionStore;
    std::shared_ptr<const ChatArchiveStore> chatArchiveStore;
    std::shared_ptr<const ImportBatchStore> importBatchStore;
    // Lists the saved calls again after they changed owner.
    std::function<void()> reloadSavedSessions;
};

// Deleting the account: the request that holds the deletion barrier, the identity refresh an
// e-mail-only session needs first, the run against the backend under the deletion ledger, the
// local clean-up once the server confirmed it, and the recovery that finishes interrupted
// clean-ups. The ledger is read and written on a worker; no ledger lock is held while the request
// is on the network.
class AccountDeletion final : public StoreArea
{
public:
    explicit AccountDeletion(AccountDeletionContext context);
    ~AccountDeletion();

    // "account:" + the signed-in session's trimmed user id; none without one (an e-mail-only
    // session has none).
    std::optional<QString> currentAccountDeletionOwnerID() const;
    // The signed-in session is an account's but has no user id yet.
    bool accountDeletionIdentityRefreshRequired() const;

    std::optional<AccountDeletionIdentityRefreshRequest> captureAccountDeletionIdentityRefreshRequest();
    // True when the refreshed session carries the stable identity of the same account.
    QCoro::Task<bool> refreshAccountIdentityForDeletion(
        TaskContext context, AccountDeletionIdentityRefreshRequest request);
    void finishAccountDeletionIdentityRefresh(const AccountDeletionIdentityRefreshRequest &request);

    // None, with the reason in the error toast, when deletion may not start now.
    std::optional<AccountDeletionRequest> captureAccountDeletionRequest();
    bool accountDeletionRequestIsCurrent(const AccountDeletionRequest &request) const;
    void finishAccountDeletionRequest(const AccountDeletionRequest &request);
    // Any account change releases the barrier and stops the recovery pass.
    void retireAccountDeletionBarrierIfAccountChanged();
    // The record's owner, its predecessors and every owner migrated into them, transitively.
    QSet<QString> accountDeletionCleanupOwnerIDs(const velmora::AccountDeletion::RecordSnapshot &record) const;

    // True only when the server confirmed the deletion and the local clean-up then finished.
    QCoro::Task<bool> deleteAccount(TaskContext context, AccountDeletionRequest request);
    // True only once the ledger record is gone.
    QCoro::Task<bool> finishAccountDeletionLocalCleanup(TaskContext context,
        velmora::AccountDeletion::PreparedAttempt attempt, std::optional<AccountOperationContext> requiredAccount,
        std::optional<quint64> requiredRecoveryRevision, bool allowsReplacementLifecycle, bool surfaceErrors);
    // Supersedes the running recovery pass and starts a new one.
    void scheduleAccountDeletionCleanupRecovery();
    QCoro::Task<void> reconcileAccountDeletionLocalCleanup(TaskContext context, quint64 requiredRecoveryRevision);

    // The persisted connection state is loaded: the recovery may act from now on.
    void persistedConnectionStateDidLoad();
    bool persistedConnectionStateLoaded() const { return m_persistedConnectionStateLoaded; }

    // The settings' commands: each runs in a task of the area.
    void startIdentityRefresh();
    void startDeletion();

    // A deletion ledger row that was read and cannot be trusted blocks recording and deletion for
    // good; only the user's confirmed reset removes it (what it recorded is forgotten).
    const StoreProperty<bool> &deletionLedgerDamaged() const { return m_deletionLedgerDamaged; }
    void inspectDeletionLedger();
    // Removes exactly the damaged rows last inspected; the error toast says when it could not.
    void resetDamagedDeletionLedger();

    const std::optional<AccountDeletionRequest> &activeAccountDeletionRequest() const { return m_activeRequest; }
    const QSet<QString> &inFlightAccountDeletionSubjects() const { return m_inFlightSubjects; }
    quint64 accountDeletionRecoveryRevision() const { return m_recoveryRevision; }
    bool recoveryRunning() const { return m_recoveryTask.has_value() && !m_recoveryTask->isFinished(); }

    void closeTasks();

private:
    friend class StoreTestSeam;

    struct Bearer
    {
        QString token;
        QString proof;
    };

    // Ends a run that got past its first checks: releases the barrier and the owner, and
    // schedules the recovery.
    bool endRun(const AccountDeletionRequest &request, bool result);
    QCoro::Task<bool> runDeletion(
        TaskContext context, const AccountDeletionRequest &request, std::shared_ptr<KeychainStore> store);
    // The cached session's own access token with its proof; none (the failure shown while the
    // request is current) otherwise.
    QCoro::Task<std::optional<Bearer>> bearerFor(
        TaskContext context, const AccountDeletionRequest &request, bool forceRefresh, QString failureText);
    // Records the attempt with the current bearer (forcing a refresh and swapping the rejected
    // bearer when `replacingRejectedBearer`) and sends it.
    QCoro::Task<bool> prepareAndSend(TaskContext context, const AccountDeletionRequest &request,
        std::shared_ptr<KeychainStore> store, bool replacingRejectedBearer, QString bearerFailureText,
        QString rejectionText);
    QCoro::Task<bool> afterPreparation(TaskContext context, const AccountDeletionRequest &request,
        std::shared_ptr<KeychainStore> store, velmora::AccountDeletion::AttemptPreparation preparation,
        QString rejectionText);
    QCoro::Task<bool> sendAttempt(TaskContext context, const AccountDeletionRequest &request,
        std::shared_ptr<KeychainStore> store, velmora::AccountDeletion::PreparedAttempt attempt);
    // Replays an unconfirmed deletion of an account that is not signed in and cleans it up when
    // the server confirms; false when the pass must stop (the recovery was re-scheduled).
    QCoro::Task<bool> replayAmbiguous(TaskContext context, velmora::AccountDeletion::RecordSnapshot record,
        QSet<QString> owners, std::optional<AccountOperationContext> account, quint64 requiredRecoveryRevision,
        std::optional<QString> signedInOwner);
    QCoro::Task<void> dropUnsent(
        TaskContext context, std::shared_ptr<KeychainStore> store, velmora::AccountDeletion::PreparedAttempt attempt);
    void cancelRecovery();
    void showError(const QString &message, bool surface = true);

    // The durable steps of a clean-up over every owner; the failure's text, or none.
    std::optional<QString> forgetOwnerState(const QSet<QString> &owners);
    // The deleted owners' saved calls, chats and import batches move to this computer's owner.
    std::optional<QString> keepLocalData(const QSet<QString> &owners);
    bool connectorCredentialsRetired() const;

    AccountDeletionContext m_context;
    std::optional<AccountDeletionRequest> m_activeRequest;
    std::optional<QUuid> m_activeIdentityRefreshID;
    std::optional<AnyTaskHandle> m_recoveryTask;
    quint64 m_recoveryRevision = 0;
    QSet<QString> m_inFlightSubjects;
    bool m_persistedConnectionStateLoaded = false;
    StoreProperty<bool> m_deletionLedgerDamaged { false };
    std::shared_ptr<velmora::AccountDeletion::LedgerDamage> m_ledgerDamage;
    quint64 m_ledgerInspection = 0;
    std::vector<QPropertyNotifier> m_sessionWatch;
    TaskScope m_tasks;
};

// "account:" followed by the trimmed value; "local-device" when it is absent or blank.
QString accountDeletionOwnerForm(const std::optional<QString> &value);

} // namespace appstate

} // namespace velmora
