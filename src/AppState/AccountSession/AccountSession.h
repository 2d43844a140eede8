#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/ImportedContextFile.h"
#include "Models/KestromSession.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KeychainStore;
class KestromSessionPersistence;
class MCPConnectionManager;
class UserDefaults;

namespace appstate {

class StoreTestSeam;

// What the account session reaches of the rest of the store. The callbacks are the neighbours'
// operations; each may be empty where the app has none yet.
struct AccountSessionContext
{
    UserDefaults &defaults;
    std::function<KeychainStore *()> credentialStore;
    std::function<std::shared_ptr<KestromSessionPersistence>()> sessionPersistence;

    // The account fields the store publishes.
    StoreProperty<bool> &kestromConnected;
    StoreProperty<std::optional<QString>> &kestromEmail;
    StoreProperty<int> &sessionEpoch;
    StoreProperty<std::optional<QString>> &pendingAuthEmail;
    StoreProperty<std::optional<QString>> &lastError;
    std::optional<QString> &appliedAccountOwnerID;
    bool &kestromConnectionMutatedSinceLaunch;
    const QSet<QString> &connectedGlossaryRejectedKeys;
    std::function<std::optional<SignedOutNotice>()> signedOutNotice;
    std::function<void(const std::optional<SignedOutNotice> &)> setSignedOutNotice;

    // The call in the workspace and its context.
    std::optional<QString> &currentSessionOwnerAccountID;
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    StoreProperty<QString> &contextNotes;
    std::optional<AppliedAccountContextSet> &appliedAccountContextSet;
    const StoreProperty<RecordingStatus> &status;
    // Writes the status through its change hook.
    std::function<void(const RecordingStatus &)> setStatus;
    std::function<bool()> isViewingRestoredSession;
    // The running start and stop of a call; none when none runs.
    std::function<std::optional<AnyTaskHandle>()> startTask;
    std::function<std::optional<AnyTaskHandle>()> stopTask;
    // Starts the stop of a live call (none runs yet) and gives its handle.
    std::function<std::optional<AnyTaskHandle>()> beginStop;
    // The owner a call being stopped at an account boundary may still be saved under.
    std::function<std::optional<QString>()> expiringOwnerID;
    std::function<void(const std::optional<QString> &)> setExpiringOwnerID;

    // Connectors and context ownership.
    std::function<MCPConnectionManager *()> connectionManager;
    // The manager takes up the account the credential cache holds now (its own operation).
    std::function<void(MCPConnectionManager &)> handleAccountContextChanged;
    std::function<bool()> persistedConnectionStateLoaded;
    std::function<std::optional<QString>()> currentContextOwnerNamespace;

    // Neighbours the switch runs through.
    std::function<void(const QString &ownerID)> evictWorkspaceIfUnauthorized;
    std::function<void()> clearFirefliesMeetings;
    std::function<void(const std::optional<QString> &ownerID)> reconcileMemoryServerOwner;
    std::function<void()> reconcilePublishedTranscriptionSelection;
    std::function<void()> reloadEventBindings;
    std::function<void(bool revoking, bool preservingCurrentWorkspace)> clearGoogleWorkspaceGrant;
    std::function<void()> clearMicrosoftGrant; // at an account change: the grant was the last account's
    std::function<void(const QString &ownerID)> scheduleMeetingDeletionFlush;
    std::function<void()> scheduleAccountDeletionCleanupRecovery;
    std::function<bool(bool autosave)> persistCurrentSession;
    // The pending local deletions the journal holds, finished after owner state moved; a message
    // when some could not be.
    std::function<std::optional<QString>()> reconcilePendingLocalDeletions;
    // Rewrites the saved calls of `from` to `to`; why one could not be rewritten, if so.
    std::function<std::optional<QString>(const QString &from, const QString &to)> moveSavedCalls;
    // The account-deletion record of `from` moves to `to`; true when there was none.
    std::function<bool(const QString &from, const QString &to)> migrateAccountDeletionOwner;
    // The account's access token for other subsystems (may refresh).
    std::function<QCoro::Task<std::optional<QString>>(TaskContext, bool forceRefresh)> validAccessToken;
    // Sign-out's second half of an expiry.
    std::function<void()> finishSessionExpired;

    // Freezing live outbound work, and what the superseding ends.
    std::function<void()> invalidateTranscriptPolish;
    std::function<void()> closeLiveAudioGate;
    std::function<void()> supersedeActiveAI;
    std::function<void()> invalidateBlindSpotWork;
    std::function<void()> cancelLiveWatchTasks;
    std::function<void()> stopGoalSuggestion;
    std::function<void()> cancelDigest;
    std::function<void()> cancelFirefliesEnhance;
    std::function<void()> cancelPromptDictation;
    std::function<void()> retireAccountDeletionBarrierIfAccountChanged;
    std::function<void()> invalidateSyncedMeetingDeletion;
    std::function<void(bool reopenCapture)> retireManagedAudioRouteForAccountBoundary;
    std::function<void()> discardRetainedAudio;
    std::function<void()> resetGroundingAndLedger;
    std::function<void()> resetConnectedGlossarySuggestionReview;
    std::function<void()> invalidateFirefliesMeetingPicker;
    std::function<void()> resetCallAnalysisProfile;
    std::function<void(bool preservingOwnWork)> clearGoogleGroundedAssistantState;
};

// The store's side of the account session: every new or changed session goes through
// applySession, which keeps a running call with the account that started it, moves owner-keyed
// state when the same account gains its stable identity, persists the session and switches the
// store over. It also holds the owner boundary (freezing, cancelling a start, forcing a stop,
// the expiry's first half), the reaction to a verified refresh and the context ownership. Its
// deferred tails run in its own task scope.
class AccountSession final : public StoreArea
{
public:
    static QString switchingRefusal();

    explicit AccountSession(AccountSessionContext context);
    ~AccountSession();

    static bool sameAccount(const KestromSession &a, const KestromSession &b);
    static bool isFirstAccountAdoption(const std::optional<KestromSession> &previous, const KestromSession &next);

    // True only when the session was applied; otherwise the reason is in the error line, or a
    // deferred re-application waits for the start or stop of the call in progress.
    bool applySession(const KestromSession &session, bool alreadyPersisted);
    bool applyInstalledSession(
        const KestromSession &session, bool switchedAccount, bool preserveHistoryContext, bool preserveOwnInCallWork);
    void applyGoogleWorkspaceGrant(const KestromSession &session);
    void handleVerifiedSessionRefresh(const KestromSession &previous, const KestromSession &refreshed);
    QCoro::Task<std::optional<QString>> kestromAccessToken(TaskContext context, bool forceRefresh);

    // For every owner moved to `target`: its saved calls, sync state and declined suggestions
    // follow; then the deletions the journal still holds are finished. False (the reason shown)
    // when something could not move.
    bool recoverVerifiedOwnerMigrations(const QString &target);

    // Owner boundary.
    void freezeLiveOutboundForOwnerBoundary();
    void cancelStartForAlreadyAdoptedAccount(const KestromSession &session, const QString &nextOwnerID);
    void forceStopForAlreadyAdoptedAccount(const KestromSession &session, const QString &nextOwnerID);
    void supersedeAccountBoundWork(bool preservingOwnInCallWork);
    void handleSessionExpired();

    // Context ownership.
    void enforceContextOwnership(bool refreshManager, bool credentialStateIsAuthoritative);

    // Records why the session went away; the first notice stays, and none is shown on a device
    // where nobody signed in (or after the user signed out).
    void noteSignedOut(SignedOutReason reason);

    // The expiry's second half (sign-out of the lost session), which the sign-in code installs.
    void installFinishSessionExpired(std::function<void()> finish)
    {
        m_context.finishSessionExpired = std::move(finish);
    }

    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    bool callInProgress() const;
    void setOwnerAndMigrateContext(const QString &from, const QString &to);
    // Stops the call in progress (or awaits the stop under way) with its owner kept as the
    // expiring one, then runs `then`.
    void stopAtBoundary(std::function<void()> then);
    // Awaits `task`, clears the expiring owner when it is still `captured`, then runs `then`
    // unless the area went.
    void afterBoundaryTask(
        std::optional<AnyTaskHandle> task, std::optional<QString> captured, std::function<void()> then);

    AccountSessionContext m_context;
    TaskScope m_tasks;
};

// The e-mail owner id of a session known only by its address.
QString emailOwnerID(const KestromSession &session);

} // namespace appstate
} // namespace velmora
