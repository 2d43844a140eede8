#pragma once

#include "AppState/StoreArea.h"
#include "Models/Integrations/MicrosoftAccountKind.h"
#include "Models/Integrations/MicrosoftService.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class KeychainStore;
class MicrosoftAuth;
class UserDefaults;

namespace appstate {

// What the Microsoft 365 grant reaches of the store.
struct MicrosoftGrantContext
{
    using CalendarReader = std::function<QCoro::Task<QList<UpcomingMeeting>>(
        TaskContext, QString accessToken, double horizon, int maxResults)>;

    UserDefaults &defaults;
    // The keychain of the grant's rows; no grant without one. Shared with the keychain worker, whose
    // calls may outlive the store.
    std::shared_ptr<KeychainStore> credentials;
    Clock &clock;
    StoreProperty<bool> &microsoftConnected;
    StoreProperty<bool> &microsoftConsentRequired;
    StoreProperty<bool> &microsoftConnecting;
    StoreProperty<std::optional<QString>> &microsoftConnectionError;
    // The identity platform's host; Microsoft's own when absent.
    std::optional<QUrl> authority;
    // The client id in place of the build's.
    std::optional<QString> clientIDOverride;
    // In place of the grant's token refresh, for tests and automation.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessTokenOverride;
    CalendarReader calendarReader;
    std::function<void(const QString &)> showError;
    // The sign-in; one over the store's authority, clock and browser when null.
    std::shared_ptr<MicrosoftAuth> auth;
    std::function<void(const QUrl &)> openBrowser;
    // The account scope id of the signed-in account, the grant's owner; none while signed out.
    std::function<std::optional<QString>()> currentAccountID;
    // Publishes the stored account kind again after a connect or disconnect wrote it.
    std::function<void()> accountKindChanged;
};

// The Microsoft 365 grant as the store uses it: the granted services, a valid access token
// (refreshed and stored when needed) and the Outlook meetings read with it. Every result is
// checked against the grant it was asked under: a grant ended or replaced meanwhile gives none.
class MicrosoftGrant final : public StoreArea
{
public:
    explicit MicrosoftGrant(MicrosoftGrantContext context);
    ~MicrosoftGrant();

    // How token failures reach the user: shown for the user's own actions, only logged for
    // background passes (which must never raise an error toast).
    enum class Failures { shown, logged };

    // From the settings only: a grant stored before they held its services has them moved there by
    // loadAtLaunch().
    QSet<MicrosoftService> grantedServices() const;
    // At the store's construction: moves an older grant's services from their keychain row into
    // the settings, off the main thread; until then the grant reads as granting nothing.
    void loadAtLaunch();
    // The keyring did not answer that read (it was locked): loadAtLaunch() reads again.
    bool launchReadUnanswered() const { return m_launchReadUnanswered; }
    // Raised whenever the grant's settings were written: a connect, a disconnect, or the move of
    // an older grant's services. What shows the granted services follows it.
    const StoreProperty<quint64> &settingsWrites() const { return m_settingsWrites; }
    bool hasCalendarScope() const;
    // Microsoft refused the grant's refresh (MicrosoftAuthError::refusesGrant) and it was forgotten; a connect or
    // the user's disconnect ends it.
    const StoreProperty<bool> &grantExpired() const { return m_grantExpired; }
    // Raised whenever the grant ends; a result asked for under an older revision is dropped.
    quint64 revision() const { return m_revision; }

    // A valid access token, or none. A refusal of the grant disconnects Microsoft 365; any other
    // failure keeps it and reports what happened.
    QCoro::Task<std::optional<QString>> freshAccessToken(TaskContext context, Failures failures = Failures::shown);

    enum class CalendarAnswerKind { meetings, unavailable, unreadable };
    struct CalendarAnswer
    {
        CalendarAnswerKind kind = CalendarAnswerKind::unavailable;
        QList<UpcomingMeeting> meetings;
    };
    // The Outlook meetings of the next `horizon` seconds, at most `maxResults`: unavailable
    // without the calendar grant or a token (or when the grant changed during the read),
    // unreadable when the read failed (logged).
    QCoro::Task<CalendarAnswer> upcomingMeetings(
        TaskContext context, double horizon, int maxResults, Failures failures = Failures::shown);

    // The client id the sign-in uses: the override, else the build's; trimmed.
    QString clientID() const;
    bool hasClient() const { return !clientID().isEmpty(); }
    // The titles of the granted services in service order; the summary joins them by ", ", or reads
    // "No service access granted".
    QStringList grantedServiceTitles() const;
    QString grantedServiceSummary() const;
    // Consent was refused for want of an administrator, or a service that always needs one is on.
    bool adminConsentIsActionable() const;
    // The tenant-wide approval link for the enabled services; none for a personal account, without a
    // client, or while nothing asks for an administrator.
    std::optional<QUrl> adminConsentURL() const;
    static QString consentRequiredMessage(const QSet<QString> &enabled, MicrosoftAccountKind accountKind);

    // Starts a sign-in for the enabled services the account kind can use; a second call while one
    // runs does nothing.
    void startConnection();
    // Ends a sign-in whose browser wait is still open: it fails with "Microsoft sign-in was
    // cancelled.", the stored grant staying as it is. With no receiver waiting (the browser has
    // answered, or none listens yet) it does nothing.
    void cancelConnection();
    // Ends a running sign-in, removes the grant's rows and ends the published connection with its
    // consent state, error and account kind.
    void disconnect();
    void closeTasks();

private:
    friend class StoreTestSeam;

    struct Alive
    {
        std::weak_ptr<const bool> token;
        explicit operator bool() const { return !token.expired(); }
    };
    Alive alive() const { return Alive { m_alive }; }
    bool holds(quint64 revision) const;
    void report(const QString &message, Failures failures);
    void refuseConnection(const QString &message);
    // Ends the running sign-in, whatever its step, and the connecting state.
    void endConnectionAttempt();
    // Publishes what a write of the grant's settings changed.
    void settingsWritten();
    QCoro::Task<void> connect(TaskContext context, QList<MicrosoftService> services, quint64 attempt);
    MicrosoftAccountKind accountKind() const;
    // Done once every keychain call posted before it has run.
    static QCoro::Task<void> keychainSettled(TaskContext context);

    MicrosoftGrantContext m_context;
    quint64 m_revision = 0;
    // Raised by every start and disconnect: an older sign-in's result is dropped.
    quint64 m_attempt = 0;
    StoreProperty<quint64> m_settingsWrites { 0 };
    StoreProperty<bool> m_grantExpired { false };
    std::optional<AnyTaskHandle> m_connectTask;
    bool m_launchReadRunning = false;
    bool m_launchReadUnanswered = false;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora
