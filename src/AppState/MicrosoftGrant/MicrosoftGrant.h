#pragma once

#include "AppState/StoreArea.h"
#include "Models/Integrations/MicrosoftService.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class KeychainStore;
class UserDefaults;

namespace appstate {

// What the Microsoft 365 grant reaches of the store.
struct MicrosoftGrantContext
{
    using CalendarReader = std::function<QCoro::Task<QList<UpcomingMeeting>>(
        TaskContext, QString accessToken, double horizon, int maxResults)>;

    UserDefaults &defaults;
    // The keychain of the grant's rows; no grant without one.
    KeychainStore *credentials;
    Clock &clock;
    StoreProperty<bool> &microsoftConnected;
    StoreProperty<bool> &microsoftConsentRequired;
    StoreProperty<std::optional<QString>> &microsoftConnectionError;
    // The identity platform's host; Microsoft's own when absent.
    std::optional<QUrl> authority;
    // The client id in place of the build's.
    std::optional<QString> clientIDOverride;
    // In place of the grant's token refresh, for tests and automation.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessTokenOverride;
    CalendarReader calendarReader;
    std::function<void(const QString &)> showError;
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

    QSet<MicrosoftService> grantedServices() const;
    bool hasCalendarScope() const;
    // Raised whenever the grant ends; a result asked for under an older revision is dropped.
    quint64 revision() const { return m_revision; }

    // A valid access token, or none. An "invalid_grant" refusal disconnects Microsoft 365.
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

    // Removes the grant's rows and ends the published connection with its consent state and
    // error; a running sign-in goes on.
    void disconnect();

private:
    struct Alive
    {
        std::weak_ptr<const bool> token;
        explicit operator bool() const { return !token.expired(); }
    };
    Alive alive() const { return Alive { m_alive }; }
    bool holds(quint64 revision) const;
    void report(const QString &message, Failures failures);

    MicrosoftGrantContext m_context;
    quint64 m_revision = 0;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace appstate
} // namespace velmora
