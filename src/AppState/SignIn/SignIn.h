#pragma once

#include "AppState/AppStateDependencies.h"
#include "AppState/StoreArea.h"
#include "Integrations/KestromAuth.h"
#include "Models/ImportedContextFile.h"
#include "Models/KestromSession.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KeychainStore;
class KestromSessionPersistence;

namespace appstate {

// The account backend's sign-in calls: the account client's in the app, a test's peer otherwise.
// Each throws what the client throws; its user text is the error's description.
struct SignInClient
{
    using Body = QMap<QString, QString>;
    // One POST of a flat body of strings; the answer's body.
    std::function<QCoro::Task<QByteArray>(TaskContext, QString path, Body body)> postRaw;
    std::function<QCoro::Task<KestromSession>(TaskContext, QString email, QString code)> verifyEmail;
    std::function<QCoro::Task<KestromSession>(TaskContext, QString phone, QString code)> verifyPhone;
    std::function<QCoro::Task<KestromSession>(TaskContext, QString email, QString password)> loginPassword;
    std::function<QCoro::Task<KestromSession>(TaskContext, QString email, QString password)> registerPassword;
    // Ends the session at the backend; never throws.
    std::function<QCoro::Task<void>(TaskContext, QString refreshToken)> logout;
    // Drops the shared refresh under way, if any.
    std::function<void()> cancelInflightRefresh;
};

// The account client's calls against `backend` (the build's backend when empty).
SignInClient accountSignInClient(KestromAuth::Backend backend = {});

// What sign-in reaches of the rest of the store.
struct SignInContext
{
    UserDefaults &defaults;
    StoreProperty<bool> &authWorking;
    StoreProperty<std::optional<QString>> &pendingAuthEmail;
    StoreProperty<std::optional<QString>> &lastError;
    StoreProperty<bool> &kestromConnected;
    StoreProperty<std::optional<QString>> &kestromEmail;
    const StoreProperty<bool> &accountDeletionInProgress;
    std::optional<QString> &appliedAccountOwnerID;
    bool &kestromConnectionMutatedSinceLaunch;
    StoreProperty<QList<ImportedContextFile>> &contextFiles;

    // Where the session lives: none in a store built without a keychain.
    std::function<KeychainStore *()> credentialStore;
    std::shared_ptr<KestromSessionPersistence> sessionPersistence;
    SignInClient client;

    // The one entry of a new session into the store.
    std::function<bool(const KestromSession &, bool alreadyPersisted)> applySession;
    // Recording, paused, starting or stopping.
    std::function<bool()> callInProgress;
    std::function<AccountDeletionAttempt(const QString &ownerID)> deletionAttemptCheck;
    // What an account's end clears elsewhere in the store; each may be empty.
    std::function<void(bool preservingOwnInCallWork)> supersedeAccountBoundWork;
    std::function<void()> clearGoogleWorkspaceGrant; // revoking, not preserving the workspace
    std::function<void()> clearMicrosoftGrant; // the grant belongs to the account that signed out
    std::function<void(const QString &ownerID)> evictWorkspaceIfUnauthorized;
    std::function<void()> clearFirefliesMeetings;
    std::function<void(bool refreshManager, bool credentialStateIsAuthoritative)> enforceContextOwnership;
    std::function<void(const std::optional<QString> &ownerID)> reconcileMemoryServerOwner;
    std::function<void()> reconcilePublishedTranscriptionSelection;
    std::function<void()> noteSessionExpired; // the signed-out notice, reason expired
    std::function<void()> clearSignedOutNotice;
    std::function<void()> reloadEventBindings;
    std::function<void()> scheduleAccountDeletionCleanupRecovery;
};

// How a sign-in step the sheet runs itself ended: the session applied, or the text to show.
struct SignInStepOutcome
{
    bool applied = false;
    std::optional<QString> error;
};

// Signing in to the account and out of it: the e-mail code, password and phone sign-ins, the
// user's sign-out, the local clearing a deletion also uses, and the end of a session the backend
// rejected. Every new session goes through the store's applySession; sessions are removed only
// through the credential hooks.
class SignIn final : public StoreArea
{
public:
    explicit SignIn(SignInContext context);
    ~SignIn();

    // Asks the backend to e-mail a code to the trimmed, lower-cased address.
    QCoro::Task<void> requestSignInCode(TaskContext context, QString email);
    // Signs in with the code sent to the pending address.
    QCoro::Task<void> verifySignIn(TaskContext context, QString code);
    // The same, as tasks of this area (they outlive the view that started them).
    void startRequestSignInCode(const QString &email);
    void startVerifySignIn(const QString &code);
    // The code step's Back: forgets the pending address.
    void cancelPendingCode();

    // The sheet's own steps: they keep no busy flag here; the outcome says what to show.
    QCoro::Task<SignInStepOutcome> signInWithPassword(
        TaskContext context, QString email, QString password, bool registering);
    // Empty when the code was sent; else the text to show.
    QCoro::Task<std::optional<QString>> requestPhoneCode(TaskContext context, QString phone);
    QCoro::Task<SignInStepOutcome> verifyPhone(TaskContext context, QString phone, QString code);
    // Starts one of the three as a task of this area and hands its outcome to `done`.
    void start(std::function<QCoro::Task<SignInStepOutcome>(TaskContext)> step,
        std::function<void(const SignInStepOutcome &)> done);

    // The user's sign-out: false, with the reason in lastError, while a deletion, a call or an
    // unfinished deletion forbids it or the keyring refuses the removal.
    bool signOutKestrom();
    // Removes the session and resets what was bound to the account; with `logOutBackendSession`
    // the backend session is ended too, in the background.
    bool clearKestromAccountLocally(bool logOutBackendSession);
    // The end of a session the backend rejected (already gone from keyring and cache); the
    // account session runs it at once, or after a live call stopped.
    void finishSessionExpired();

    // Phone numbers as one owner: white space, dashes, dots, slashes and brackets dropped.
    static QString normalizedPhoneNumber(const QString &typed);

    void closeTasks();

private:
    QCoro::Task<SignInStepOutcome> applyObtained(TaskContext context, QCoro::Task<KestromSession> obtain);
    void endAccountBoundWork();
    void resetAccountState();

    SignInContext m_context;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora
