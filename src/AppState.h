#pragma once

#include "AppStateAssistantState.h"
#include "AppStateContextState.h"
#include "AppStateDependencies.h"
#include "AppStateRecordingState.h"
#include "AppStateRecords.h"

#include "Persistence/SavedSession.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class CPUSampler;
class MemoryServerController;
class LLMGateway;
class MeetingReminderScheduler;
class SessionStore;
class TranscriptionService;
struct KestromSession;

// The one main-thread store every view binds to: the published state of the running app and the
// services of a call. Its fields are grouped by area in the AppState*State.h headers; the
// operations on them live with the subsystems that use them.
class AppState final : public QObject,
                       public AppStateRecordingState,
                       public AppStateAssistantState,
                       public AppStateContextState
{
    Q_OBJECT

public:
    using RecordingStatus = appstate::RecordingStatus;
    using TranscriptionState = appstate::TranscriptionState;

    explicit AppState(AppStateDependencies dependencies, QObject *parent = nullptr);
    ~AppState() override;
    Q_DISABLE_COPY_MOVE(AppState)

    // True inside a test host: the test main sets VELMORA_UNDER_TEST before the first store.
    static bool isUnderTest();

    // Finishes the saved-call deletions the deletion journal confirmed; returns the ids still
    // pending and, when some could not be finished, why.
    struct PendingLocalDeletions
    {
        std::optional<QString> message;
        QSet<QUuid> pendingIDs;
    };
    static PendingLocalDeletions reconcilePendingLocalDeletions(const SessionStore &sessionStore,
                                                                const UserDefaults &defaults = UserDefaults::standard());

    // Construction and teardown
    NotificationCenter *notificationCenter = nullptr;
    std::shared_ptr<SessionStore> sessionStore;
    // Saved calls listed for the current account; deleted ones are never listed again.
    QProperty<QList<SavedSession>> savedSessions;
    QSet<QUuid> deletedSessionIDs;
    std::shared_ptr<LLMGateway> llm;
    bool usesDefaultLLM = true;
    std::shared_ptr<MeetingReminderScheduler> reminderScheduler;
    // Lists the session store again: the current owner's calls, without deleted ones, and
    // nothing while the deletion journal cannot be trusted.
    void reloadSavedSessions();
    // Tokens of the four account-notification observers, in the order adopted, refreshed,
    // expired, account context changed.
    QList<NotificationCenter::ObserverId> sessionObservers;
    std::unique_ptr<MemoryServerController> memoryServerController;

    // Account session handling. The account subsystem installs the handlers; until it does, the
    // notifications are followed but change nothing.
    struct AccountSessionHandlers
    {
        std::function<bool(const KestromSession &session, bool alreadyPersisted)> applySession;
        std::function<void()> handleSessionExpired;
        std::function<void(const KestromSession &previous, const KestromSession &refreshed)>
            handleVerifiedSessionRefresh;
        std::function<void(bool refreshManager, bool credentialStateIsAuthoritative)> enforceContextOwnership;
    };
    AccountSessionHandlers accountSessionHandlers;
    bool applySession(const KestromSession &session, bool alreadyPersisted);
    void handleSessionExpired();
    void handleVerifiedSessionRefresh(const KestromSession &previous, const KestromSession &refreshed);
    void enforceContextOwnership(bool refreshManager, bool credentialStateIsAuthoritative);

private:
    void installRecordingObservers();
    CPUSampler &ensureCPUSampler();
    void installSessionLifecycleObservers();
    std::function<void(const QString &)> makeServerFallbackNotice(std::shared_ptr<TranscriptionService> fallback,
                                                                  const QString &localModel);
    void sessionAdopted(const QVariantMap &userInfo);
    void sessionRefreshed(const QVariantMap &userInfo);
    void accountContextChanged();

    std::vector<QPropertyNotifier> m_notifiers;
    appstate::RecordingStatus m_observedStatus;
};

} // namespace velmora
