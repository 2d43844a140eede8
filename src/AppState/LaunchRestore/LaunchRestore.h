#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "AppState/StoreProperty.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KeychainStore;
class KestromSessionPersistence;
class UserDefaults;
struct KestromSession;

namespace appstate {

class GoogleWorkspace;

// What the launch restore reaches of the store: the keychain and session persistence it reads,
// the settings that tell whether anyone ever signed in here, the Google workspace it installs the
// grant into, the account fields it sets and the account-side steps that follow a restored session.
struct LaunchRestoreContext
{
    const UserDefaults &defaults;
    // Where both credentials are stored; none in a store built without a keychain.
    std::shared_ptr<KeychainStore> credentials;
    // The injected session persistence, else the shared one for `credentials`.
    std::shared_ptr<KestromSessionPersistence> sessionPersistence;
    GoogleWorkspace &google;

    StoreProperty<std::optional<QString>> &lastError;
    StoreProperty<bool> &kestromConnected;
    StoreProperty<std::optional<QString>> &kestromEmail;
    std::optional<QString> &appliedAccountOwnerID;
    const bool &kestromConnectionMutatedSinceLaunch;

    // The account side of a restored (or missing) session, in the order they run.
    std::function<void(const QString &ownerID)> recoverVerifiedOwnerMigrations;
    std::function<void()> supersedeAccountBoundWork;
    std::function<void()> enforceContextOwnership;
    std::function<void(const std::optional<QString> &ownerID)> reconcileMemoryServerOwner;
    std::function<void()> noteSignedOutAtLaunch;
    // What follows either way.
    std::function<void()> reconcilePublishedTranscriptionSelection;
    std::function<void()> reloadEventBindings;
    std::function<void()> rebuildPromptWorkflows;
    std::function<void(const QString &ownerID)> scheduleMeetingDeletionFlush;
    std::function<void()> scheduleAccountDeletionCleanupRecovery;
    std::function<void()> applyReminderSettings;
    // Asks for the account's access token without forcing a refresh, so one about to expire is
    // refreshed early; the result is not used.
    std::function<QCoro::Task<void>(TaskContext)> warmAccessToken;
};

// The credentials an earlier run stored (the Google workspace grant and the account session),
// read once per launch off the main thread and applied on it. Nothing is applied over a change
// made while the read ran; a grant of another account, or disconnected meanwhile, is revoked.
class LaunchRestore final : public StoreArea
{
public:
    explicit LaunchRestore(LaunchRestoreContext context);
    ~LaunchRestore();

    // PlatformWording::keyringLocked(): the sentence the connected apps' rows show for the same keyring.
    static QString credentialsUnavailableText();

    // True once the stored state is applied, by this call or an earlier one; false while the
    // keyring cannot be read or a loaded grant can be neither used nor dropped (a later call reads
    // again). Concurrent callers share one read.
    QCoro::Task<bool> loadPersistedConnectionState();
    // Starts the load in the area's scope (the main window's start task).
    void startLoad();
    bool loaded() const { return m_loaded; }
    // The last read found the keyring locked: nothing stored was applied, and the account that
    // was signed in here is not known until a later read succeeds.
    bool heldBackByLockedKeyring() const { return m_heldBackByLockedKeyring; }

    void closeTasks();

private:
    friend class StoreTestSeam;

    // One launch's read: the credentials and the Google revocations still unanswered (none when
    // that row could not be read; they wait for the next launch).
    struct Read
    {
        PersistedConnectionSnapshot snapshot;
        std::optional<QStringList> unrevoked;
    };

    TaskHandle<Read> startRead();
    bool applyGoogleGrant(const PersistedConnectionSnapshot &snapshot);
    void applySession(const PersistedConnectionSnapshot &snapshot);
    void revokeLoaded(const Config::LoadedGoogleGrant::Value &grant);

    LaunchRestoreContext m_context;
    std::optional<TaskHandle<Read>> m_loadTask;
    bool m_loaded = false;
    bool m_heldBackByLockedKeyring = false;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
