// The Microsoft 365 grant: its services, its tokens and the Outlook calendar read with them.

#include "MicrosoftGrant.h"

#include "Config/Config.h"
#include "Config/Log.h"
#include "Integrations/MicrosoftAuth.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

MicrosoftGrant::MicrosoftGrant(MicrosoftGrantContext context)
    : m_context(std::move(context))
{ }

MicrosoftGrant::~MicrosoftGrant() = default;

QSet<MicrosoftService> MicrosoftGrant::grantedServices() const
{
    // A grant from before the current scope version grants nothing until the user reconnects.
    if (!m_context.microsoftConnected.value()
        || m_context.defaults.integer(u"microsoft.scopeVersion"_s).value_or(0) < 1)
        return {};
    const QSet<QString> stored = MicrosoftGrantStore::grantedServices(m_context.defaults);
    // Grants stored before the services moved to the settings keep their keychain row.
    const QSet<MicrosoftService> older = stored.isEmpty() && m_context.credentials
        ? MicrosoftGrantStore::grantedServices(*m_context.credentials)
        : QSet<MicrosoftService>();
    QSet<MicrosoftService> services;
    for (const MicrosoftService service : MicrosoftService::requestable())
        if (stored.contains(service.rawValue()) || older.contains(service))
            services.insert(service);
    return services;
}

bool MicrosoftGrant::hasCalendarScope() const
{
    return grantedServices().contains(MicrosoftService::calendar);
}

bool MicrosoftGrant::holds(quint64 revision) const
{
    return m_revision == revision && m_context.microsoftConnected.value();
}

void MicrosoftGrant::report(const QString &message, Failures failures)
{
    if (failures == Failures::shown)
        m_context.showError(message);
    else
        qCCritical(Log::general).noquote() << u"Microsoft 365 token skipped — %1"_s.arg(message);
}

QCoro::Task<std::optional<QString>> MicrosoftGrant::freshAccessToken(TaskContext context, Failures failures)
{
    if (m_context.accessTokenOverride)
        co_return co_await m_context.accessTokenOverride(context);
    if (!m_context.microsoftConnected.value()
        || m_context.defaults.integer(u"microsoft.scopeVersion"_s).value_or(0) <= 0 || !m_context.credentials) {
        report(u"Connect Microsoft 365 first."_s, failures);
        co_return std::nullopt;
    }
    const quint64 revision = m_revision;
    const Alive self = alive();
    std::exception_ptr failure;
    try {
        MicrosoftAuth::Options options;
        if (m_context.authority)
            options.authority = *m_context.authority;
        options.clock = &m_context.clock;
        const std::optional<MicrosoftTokens> current = MicrosoftGrantStore::tokens(*m_context.credentials);
        const MicrosoftTokens tokens = co_await MicrosoftAuth::validTokens(context,
            m_context.clientIDOverride.value_or(Config::microsoftClientID()), Config::microsoftTenant(),
            grantedServices(), current, sharedURLSession(), options);
        // A grant ended during the refresh keeps ended: its tokens are not written back.
        if (!self || !holds(revision))
            co_return std::nullopt;
        if (!current || !(tokens == *current))
            MicrosoftGrantStore::setTokens(tokens, *m_context.credentials);
        co_return tokens.accessToken;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !holds(revision))
        co_return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const MicrosoftAuthError &error) {
        if (error.kind() == MicrosoftAuthError::Kind::server && error.oauthCode() == u"invalid_grant"_s) {
            disconnect();
            report(u"Microsoft 365 access expired — reconnect in Settings."_s, failures);
            co_return std::nullopt;
        }
    } catch (...) { }
    report(userErrorDescription(failure, u"unknown error"_s), failures);
    co_return std::nullopt;
}

QCoro::Task<MicrosoftGrant::CalendarAnswer> MicrosoftGrant::upcomingMeetings(
    TaskContext context, double horizon, int maxResults, Failures failures)
{
    if (!hasCalendarScope() || !m_context.calendarReader)
        co_return CalendarAnswer {};
    const quint64 revision = m_revision;
    const Alive self = alive();
    const std::optional<QString> token = co_await freshAccessToken(context, failures);
    if (!token || !self || !holds(revision))
        co_return CalendarAnswer {};
    std::exception_ptr failure;
    try {
        QList<UpcomingMeeting> meetings = co_await m_context.calendarReader(context, *token, horizon, maxResults);
        // Meetings of a grant that ended or changed meanwhile are not this grant's.
        if (!self || !holds(revision) || !hasCalendarScope())
            co_return CalendarAnswer {};
        co_return CalendarAnswer { CalendarAnswerKind::meetings, std::move(meetings) };
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !holds(revision))
        co_return CalendarAnswer {};
    qCCritical(Log::general).noquote() << u"Outlook calendar skipped — %1"_s.arg(
        userErrorDescription(failure, u"unknown error"_s));
    co_return CalendarAnswer { CalendarAnswerKind::unreadable, {} };
}

void MicrosoftGrant::disconnect()
{
    ++m_revision;
    if (KeychainStore *const keychain = m_context.credentials) {
        if (!MicrosoftGrantStore::clear(*keychain, m_context.defaults))
            qCCritical(Log::general) << "Microsoft 365 tokens could not be removed from the keychain";
    } else {
        m_context.defaults.setInteger(u"microsoft.scopeVersion"_s, 0);
    }
    publish(m_context.microsoftConnected, false);
    publish(m_context.microsoftConnectionError, std::nullopt);
    publish(m_context.microsoftConsentRequired, false);
}

} // namespace velmora::appstate
