#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Config/ConfigCredentials.h"
#include "Integrations/GoogleDriveWriter.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Models/Integrations/GoogleService.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class Clock;
class GoogleAuth;
class KeychainStore;
class UserDefaults;
struct AIExchange;
struct GoogleEndpoints;
struct ImportedContextFile;

namespace appstate {

class LiveAnswer;
class StoreTestSeam;

// What the Google workspace reaches of the rest of the store: the settings, keychain, clock and
// Google client it was built with, and what a grant's end clears beyond the grant: the call's
// set-up from the calendar and its Google files, the calendar's preparation, and the assistant
// output that may rest on Google data. The areas built after the workspace are reached through
// callbacks.
struct GoogleWorkspaceContext
{
    // The settings the grant's scope version is kept in.
    const UserDefaults &defaults;
    // Where the grant is stored; none in a store built without a keychain.
    KeychainStore *credentials = nullptr;
    // What a token's expiry is measured against.
    Clock &clock;
    // The client and hosts: the injected ones, else the build's client and Google's hosts.
    std::optional<QString> clientIDOverride;
    std::optional<QString> clientSecretOverride;
    std::shared_ptr<const GoogleEndpoints> endpoints;
    // Sends one refresh token to Google's revocation endpoint; throws when no answer came.
    std::function<QCoro::Task<void>(TaskContext, std::optional<QString> refreshToken)> revoker;
    // Where the tokens whose revocation has not been answered are kept between launches, written
    // off the main thread; none in a store built without a keychain.
    std::shared_ptr<KeychainStore> revocationBacklog;
    // Creates the spreadsheet of one answer table.
    std::function<QCoro::Task<GoogleDriveCreatedFile>(
        TaskContext, QString title, GoogleFileExportTable table, QString accessToken)>
        createSpreadsheet;
    // The error toast.
    std::function<void(const QString &)> showError;
    // Whether the launch restore has applied the stored grant, and its load, which a connect awaits
    // when a disconnect before it asked to revoke the stored grant.
    std::function<bool()> persistedConnectionStateLoaded;
    std::function<QCoro::Task<bool>()> loadPersistedConnectionState;
    // The account a connect was asked for, and whether it still holds (grounding scope included).
    std::function<std::optional<AccountOperationContext>()> captureOperationContext;
    std::function<bool(const AccountOperationContext &)> operationContextIsCurrent;
    // The injected sign-in, else one made on first use that shows the consent page through
    // `openBrowser` (the default browser when empty).
    std::shared_ptr<GoogleAuth> auth;
    std::function<void(const QUrl &)> openBrowser;
    // Empties the error line a connect replaces.
    std::function<void()> clearError;
    // Opens a created file's page in the browser.
    std::function<void(const QString &link)> openLink;

    // After a grant's end: reminders need the calendar scope; the prompt designs name the
    // connected apps.
    std::function<void()> applyReminderSettings;
    std::function<void()> rebuildPromptWorkflows;
    // The grounding reads' cache, the goal and title suggestions and the live watches' work in
    // flight, all of which may hold Google data.
    std::function<void()> clearGroundingCache;
    std::function<void()> stopGoalSuggestion;
    std::function<void()> invalidateBlindSpotWork;
    // The call's context: its files and notes, the saved context set applied, and the set-up a
    // calendar event gave it (event, applied meeting, sync note, title, attendees).
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    StoreProperty<QString> &contextNotes;
    std::optional<AppliedAccountContextSet> &appliedAccountContextSet;
    StoreProperty<std::optional<SyncedCalendarEvent>> &syncedCalendarEvent;
    StoreProperty<std::optional<AppliedMeetingContext>> &appliedMeetingContext;
    StoreProperty<QString> &calendarSyncNote;
    StoreProperty<QString> &meetingTitle;
    int &callAttendeeCount;
    // The call's goal: a calendar set-up takes it along; otherwise only a goal the store proposed
    // goes (set while applying, so the user's edit is not presumed).
    std::function<void(const QString &goal)> setCallGoal;
    StoreProperty<bool> &goalWasProposed;
    bool &isApplyingProposedGoal;
    StoreProperty<std::optional<QString>> &suggestedGoal;
    // Empties the upcoming meetings, their preparation and briefs (inside the caller's property
    // update group).
    std::function<void()> clearMeetingPreparation;
    // A recording goes on; its suggestion loops restart without Google data.
    std::function<bool()> isRecording;
    std::function<void()> restartSuggestionLoops;
    // The assistant output: the run in progress ends cancelled; the answer, its refinement,
    // follow-ups, actions, trace and held clarification go; the history and evidence, the button
    // artefact and the fact check are emptied.
    std::function<void()> cancelActiveAI;
    LiveAnswer &liveAnswer;
    std::function<void()> resetAnswerRefinement;
    std::function<void()> supersedePendingClarification;
    StoreProperty<QList<AIExchange>> &aiHistory;
    StoreProperty<QList<AIExchange>> &aiExchangeEvidence;
    std::function<void()> clearAnswerMachinery;
    std::function<void()> resetAnswerActions;
    std::function<void()> clearStructuredArtifact;
    std::function<void()> clearFactCheck;
    std::function<void()> resetReflection;
    // The live watches' results and profile; `keepingSuggestions` keeps the cards.
    std::function<void(bool keepingSuggestions)> clearLiveWatchResults;
};

// The Google workspace grant as the store sees it: whether it is connected (and why not), the
// generation every Google lease is taken at, the refresh tokens waiting to be revoked, and the
// answer-table spreadsheet waiting for confirmation or last created (the undo's target); and the
// end of a grant, with what it clears of the rest of the store (GoogleWorkspaceClearing.cpp).
class GoogleWorkspace final : public StoreArea
{
public:
    explicit GoogleWorkspace(GoogleWorkspaceContext context);
    ~GoogleWorkspace();

    const StoreProperty<bool> &connected() const { return m_connected; }
    const StoreProperty<bool> &connecting() const { return m_connecting; }
    const StoreProperty<std::optional<QString>> &connectionError() const { return m_connectionError; }
    const StoreProperty<bool> &grantExpired() const { return m_grantExpired; }
    const StoreProperty<std::optional<GoogleFileExportProposal>> &pendingSpreadsheetExport() const
    {
        return m_pendingSpreadsheetExport;
    }
    const StoreProperty<std::optional<GoogleDriveCreatedFile>> &lastCreatedSpreadsheet() const
    {
        return m_lastCreatedSpreadsheet;
    }
    const StoreProperty<std::optional<QString>> &lastCreatedSpreadsheetTitle() const
    {
        return m_lastCreatedSpreadsheetTitle;
    }
    // Refresh tokens of ended grants waiting until no grant or connect attempt holds them back.
    const QStringList &orphanedRefreshTokens() const { return m_orphanedRefreshTokens; }

    // Client id and secret: the injected override, else the build's value; trimmed.
    QString clientID() const;
    QString clientSecret() const;
    qint64 scopeVersion() const;
    const GoogleEndpoints &endpoints() const;
    // The requestable services the grant covers, in case order; none below scope version 8.
    QList<GoogleService> grantedServices() const;
    bool hasDocsScope() const;
    bool hasSheetsScope() const;
    // The granted services answers may be grounded in: calendar and the services whose linked
    // documents can be read, in case order.
    QList<GoogleService> groundingServices() const;
    // Connected, and the grant predates the current scope set or the requestable services it
    // covers differ from those switched on in settings (either way only a new sign-in fixes it).
    bool grantNeedsReconnect() const;
    // The Google account whose data the files carry: none unless one came from Google; then the
    // cached grant's owner, else the cached session's account scope id.
    static std::optional<QString> contextOwner(const QList<ImportedContextFile> &files);

    // The workspace generation with the session and grant lifecycle of this moment.
    GoogleWorkspaceContextLease contextLease() const;
    // Without `requiresGrant` always a lease; with it, none (and the error shown) unless Google
    // is connected with an active grant.
    std::optional<GoogleWorkspaceActionLease> captureActionLease(bool requiresGrant);
    bool isActionCurrent(const GoogleWorkspaceActionLease &lease) const;
    // The lease holds and the cache still holds the grant an export was made with.
    bool exportGrantHolds(const GoogleWorkspaceActionLease &lease, quint64 grantRevision) const;
    // Every Google lease taken before is stale from here on.
    void advanceGeneration();

    // The installed grant while it belongs to the current account; a grant of another account is
    // revoked through the store.
    std::optional<Config::GoogleGrantSnapshot> activeGrantSnapshot();
    // The same grant with tokens that are not about to expire (persisted when refreshed); none
    // when the grant was replaced or removed meanwhile, or Google rejected it (then handled).
    QCoro::Task<std::optional<Config::GoogleGrantSnapshot>> refreshedGrant(
        TaskContext context, Config::GoogleGrantSnapshot snapshot);
    // The grant a Google read or write should use now; none (with the reason shown where the
    // user has to act) when there is none, the lease went stale or the refresh failed. With no
    // lease it captures one that requires a grant.
    QCoro::Task<std::optional<Config::GoogleGrantSnapshot>> freshGrant(
        TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredActionLease);
    // True when Google refused the grant or the app ("invalid_grant", "invalid_client",
    // "unauthorized_client", a 401 of its token endpoint): the grant is revoked and marked expired.
    bool handleAuthError(const std::exception_ptr &error);

    // One connect attempt for the account signed in now, in the area's scope: the browser's
    // consent, then the grant stored for that account. A disconnect supersedes it.
    void startConnection();
    QCoro::Task<void> connect(TaskContext context, AccountOperationContext account);
    // Supersedes the running attempt and ends its browser wait; a grant it still receives is revoked.
    void invalidateConnectionAttempt();

    // Removes the grant from storage and ends the connection; a running connect attempt is
    // superseded. None when the grant could not be removed (it stays connected, the error
    // shown); else the refresh token to revoke when `revoking`.
    struct Disconnected
    {
        std::optional<QString> refreshTokenToRevoke;
    };
    std::optional<Disconnected> disconnect(bool revoking);
    // Ends the connection: grant removed from storage, Google-derived state cleared (or only the
    // workspace generation advanced when preserving), refresh token queued when revoking.
    void clearGrant(bool revoking, bool preservingCurrentWorkspace);
    void clearDerivedState();
    // Stops and clears assistant output that may rest on Google data; preserving own work keeps
    // the call's past exchanges and its live cards, though what is in flight still stops.
    void clearGroundedAssistantState(bool preservingOwnWork);
    // Queues the trimmed token for revocation: sent at once unless a connect attempt or an
    // installed grant holds the queue back. Revocations go one at a time, in queue order.
    void rememberRefreshTokenForRevocation(const std::optional<QString> &refreshToken);

    // The answer-table spreadsheet. Only a creation is carried out; it waits for confirmation.
    void prepareSpreadsheetExport(const GoogleFileExportProposal &proposal);
    void cancelSpreadsheetExport();
    // The confirmation: takes the lease now and commits in a task of the area; false when it was
    // refused at once (no Google grant), the reason on the error line.
    bool startSpreadsheetExportCommit();
    QCoro::Task<void> commitSpreadsheetExport(TaskContext context, GoogleWorkspaceActionLease requiredGoogleLease);
    QCoro::Task<void> exportAnswerTable(TaskContext context, GoogleFileExportProposal proposal,
        std::optional<GoogleWorkspaceActionLease> requiredGoogleLease);
    // Moves the last created spreadsheet to the Drive trash.
    QCoro::Task<void> undoLastSpreadsheetExport(TaskContext context);
    void startUndoLastSpreadsheetExport();
    // The workspace is cleared: no spreadsheet waits and none can be undone.
    void forgetSpreadsheetExports();

    // The launch restore: a connect or disconnect since launch wins over the stored grant; a
    // disconnect made before the stored grant was read asks (once) to revoke what the read found.
    bool connectionMutatedSinceLaunch() const { return m_connectionMutatedSinceLaunch; }
    bool takeStartupRevocation() { return std::exchange(m_revokeStartupGrantWhenLoaded, false); }
    void restoreConnected(bool connected) { publish(m_connected, connected); }

    // Cancels the area's tasks and lets them unwind; they report into the store.
    void closeTasks();

private:
    friend class StoreTestSeam;

    void drainOrphanedRevocations();
    // The connect's refusal: the text as the connection error and in the error line.
    void refuseConnection(const QString &text);
    QCoro::Task<void> awaitRevocationsIdle();
    void finishConnection(quint64 attempt);
    void enqueueRevocation(const QString &token);
    // Writes the unanswered tokens to the keychain on a worker, in the order the changes came.
    void persistUnrevoked();

    GoogleWorkspaceContext m_context;
    StoreProperty<bool> m_connected { false };
    StoreProperty<bool> m_connecting { false };
    StoreProperty<std::optional<QString>> m_connectionError;
    StoreProperty<bool> m_grantExpired { false };
    StoreProperty<std::optional<GoogleFileExportProposal>> m_pendingSpreadsheetExport;
    StoreProperty<std::optional<GoogleDriveCreatedFile>> m_lastCreatedSpreadsheet;
    StoreProperty<std::optional<QString>> m_lastCreatedSpreadsheetTitle;
    quint64 m_connectionAttemptRevision = 0;
    quint64 m_generation = 0;
    bool m_connectionMutatedSinceLaunch = false;
    bool m_revokeStartupGrantWhenLoaded = false;
    QStringList m_orphanedRefreshTokens;
    // Queued or in the chain, not yet answered by Google.
    QStringList m_unrevoked;
    std::optional<AnyTaskHandle> m_connectTask;
    std::optional<AnyTaskHandle> m_revocationTask;
    quint64 m_revocationRevision = 0;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
