// The Microsoft 365 grant: its services, its tokens and the Outlook calendar read with them.

#include "MicrosoftGrant.h"

#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/Log.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "Integrations/MicrosoftAuth.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"
#include "Models/Integrations/MicrosoftServiceAvailability.h"
#include "Platform/Async/BlockingWork.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

MicrosoftGrant::MicrosoftGrant(MicrosoftGrantContext context)
    : m_context(std::move(context))
{ }

MicrosoftGrant::~MicrosoftGrant() = default;

namespace {

constexpr double signInTimeoutSeconds = 300;

// Every keychain call of the grant, in the order the main thread asked for them: a disconnect's
// removal runs after the save or refresh before it. Never destroyed: a call blocked on the bus must
// not hold up the quit by a join.
Executor &keychainWorker()
{
    static SerialExecutor *const worker = new SerialExecutor(u"microsoft-grant"_s);
    return *worker;
}

void postKeychainCall(std::function<void()> call)
{
    if (!keychainWorker().post(std::move(call)))
        qCCritical(Log::general) << "The Microsoft 365 keychain worker is gone; a keychain call was dropped";
}

} // namespace

QCoro::Task<void> MicrosoftGrant::keychainSettled(TaskContext context)
{
    co_await async::runBlocking(keychainWorker(), context, [] {});
}

void MicrosoftGrant::closeTasks()
{
    m_tasks.close();
}

QString MicrosoftGrant::clientID() const
{
    return text::trimmed(m_context.clientIDOverride.value_or(Config::microsoftClientID()));
}

MicrosoftAccountKind MicrosoftGrant::accountKind() const
{
    return MicrosoftGrantStore::accountKind(m_context.defaults);
}

QStringList MicrosoftGrant::grantedServiceTitles() const
{
    const QSet<MicrosoftService> granted = grantedServices();
    QStringList titles;
    for (const MicrosoftService service : MicrosoftService::requestable())
        if (granted.contains(service))
            titles.append(service.displayName());
    return titles;
}

QString MicrosoftGrant::grantedServiceSummary() const
{
    const QStringList titles = grantedServiceTitles();
    return titles.isEmpty() ? u"No service access granted"_s : titles.join(u", "_s);
}

bool MicrosoftGrant::adminConsentIsActionable() const
{
    return m_context.microsoftConsentRequired.value()
        || MicrosoftGrantStore::enabledServices(m_context.defaults).contains(MicrosoftService::teamsTranscripts);
}

std::optional<QUrl> MicrosoftGrant::adminConsentURL() const
{
    if (!hasClient() || accountKind() == MicrosoftAccountKind::personal || !adminConsentIsActionable())
        return std::nullopt;
    const QSet<MicrosoftService> enabled = MicrosoftGrantStore::enabledServices(m_context.defaults);
    QList<MicrosoftService> services;
    for (const MicrosoftService service : MicrosoftService::allCases())
        if (enabled.contains(service))
            services.append(service);
    if (m_context.authority)
        return MicrosoftAuth::adminConsentURL(clientID(), Config::microsoftTenant(), services, *m_context.authority);
    return MicrosoftAuth::adminConsentURL(clientID(), Config::microsoftTenant(), services);
}

QString MicrosoftGrant::consentRequiredMessage(const QSet<QString> &, MicrosoftAccountKind accountKind)
{
    if (accountKind == MicrosoftAccountKind::personal)
        return u"Microsoft refused this consent. A personal Microsoft account has no administrator to approve it — "
               u"try connecting again."_s;
    return u"Microsoft refused this consent. On a work or school account an admin has to approve it once — use the "
           u"admin consent link below."_s;
}

void MicrosoftGrant::refuseConnection(const QString &message)
{
    publish(m_context.microsoftConnectionError, message);
    m_context.showError(message);
}

void MicrosoftGrant::startConnection()
{
    if (m_context.microsoftConnecting.value())
        return;
    if (!hasClient()) {
        refuseConnection(u"Add MICROSOFT_CLIENT_ID for the Entra app registration and rebuild Brindove."_s);
        return;
    }
    const QSet<MicrosoftService> enabled = MicrosoftGrantStore::enabledServices(m_context.defaults);
    QList<MicrosoftService> services;
    for (const MicrosoftService service : microsoftRequestableServices(accountKind()))
        if (enabled.contains(service))
            services.append(service);
    std::sort(services.begin(), services.end(),
        [](MicrosoftService a, MicrosoftService b) { return a.rawValue() < b.rawValue(); });
    if (services.isEmpty()) {
        refuseConnection(u"Select at least one Microsoft 365 service before connecting."_s);
        return;
    }
    publish(m_context.microsoftConnectionError, std::nullopt);
    publish(m_context.microsoftConsentRequired, false);
    publish(m_grantExpired, false);
    publish(m_context.microsoftConnecting, true);
    const quint64 attempt = ++m_attempt;
    m_connectTask = m_tasks.spawn([this, services, attempt](TaskContext context) -> QCoro::Task<void> {
        co_await connect(context, services, attempt);
    });
}

void MicrosoftGrant::cancelConnection()
{
    // Only a receiver still waiting for the browser is ended; the sign-in then fails as cancelled
    // and says so. Once the browser has answered the receiver is finished (or gone): the code is
    // exchanged and the grant stored, whatever a cancel this late asks.
    if (!m_context.microsoftConnecting.value() || !m_context.auth)
        return;
    const std::shared_ptr<LoopbackRedirectServer> waiting = m_context.auth->activeLoopback();
    if (waiting && !waiting->isFinished())
        waiting->finish(LoopbackRedirectServer::LoopbackError::cancelled());
}

void MicrosoftGrant::settingsWritten()
{
    if (m_context.accountKindChanged)
        m_context.accountKindChanged();
    publish(m_settingsWrites, m_settingsWrites.value() + 1);
}

void MicrosoftGrant::endConnectionAttempt()
{
    ++m_attempt;
    if (m_connectTask)
        std::exchange(m_connectTask, std::nullopt)->cancel();
    publish(m_context.microsoftConnecting, false);
}

QCoro::Task<void> MicrosoftGrant::connect(TaskContext context, QList<MicrosoftService> services, quint64 attempt)
{
    const std::optional<QString> owner = m_context.currentAccountID ? m_context.currentAccountID() : std::nullopt;
    if (!m_context.auth) {
        MicrosoftAuth::Options options;
        if (m_context.authority)
            options.authority = *m_context.authority;
        options.clock = &m_context.clock;
        options.receiver.opener = m_context.openBrowser;
        m_context.auth = std::make_shared<MicrosoftAuth>(std::move(options));
    }
    const std::shared_ptr<MicrosoftAuth> auth = m_context.auth;
    const auto current = [&] { return m_attempt == attempt; };
    MicrosoftAuthorizationGrant grant;
    try {
        grant
            = co_await auth->authorize(context, clientID(), Config::microsoftTenant(), services, signInTimeoutSeconds);
    } catch (const CancellationError &) {
        // Cancelled, disconnected or the store's end: whoever ended it set the state.
        co_return;
    } catch (...) {
        if (!current())
            co_return;
        // A cancel while the browser was open arrives here too: its own description is the message.
        const std::exception_ptr failure = std::current_exception();
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const MicrosoftAuthError &error) {
            if (error.isConsentRequired()) {
                publish(m_context.microsoftConsentRequired, true);
                QSet<QString> enabled;
                for (const MicrosoftService service : MicrosoftGrantStore::enabledServices(m_context.defaults))
                    enabled.insert(service.rawValue());
                message = consentRequiredMessage(enabled, accountKind());
            }
        } catch (...) { }
        if (message.isEmpty())
            message = userErrorDescription(failure, u"Microsoft sign-in failed."_s);
        refuseConnection(message);
        m_connectTask.reset();
        publish(m_context.microsoftConnecting, false);
        co_return;
    }
    // A sign-in that was cancelled, or finished for an account no longer signed in, stores nothing.
    if (!current())
        co_return;
    m_connectTask.reset();
    const std::optional<QString> ownerNow = m_context.currentAccountID ? m_context.currentAccountID() : std::nullopt;
    if (ownerNow != owner) {
        publish(m_context.microsoftConnecting, false);
        co_return;
    }
    // Connected only once stored: the tokens go to the keychain on its worker; the settings follow
    // here, and only for a grant that no disconnect or account change ended during the write.
    bool stored = false;
    if (const std::shared_ptr<KeychainStore> keychain = m_context.credentials) {
        const quint64 revision = m_revision;
        const bool anotherGrantStored = MicrosoftGrantStore::isSignedIn(m_context.defaults);
        try {
            stored = co_await async::runBlocking(keychainWorker(), context,
                [keychain, tokens = grant.tokens] { return MicrosoftGrantStore::setTokens(tokens, *keychain); });
        } catch (const CancellationError &) {
            // The store's end: the write runs on, and tokens no stored grant names would stay in the
            // keychain. Nothing of the store is touched here, as it is going.
            if (!anotherGrantStored)
                postKeychainCall([keychain] {
                    if (!MicrosoftGrantStore::setTokens(std::nullopt, *keychain))
                        qCCritical(Log::general)
                            << "Unsaved Microsoft 365 tokens could not be removed from the keychain";
                });
            co_return;
        }
        if (m_revision != revision) {
            // The disconnect's removal, queued after this write, forgets the tokens; it ended the
            // connecting state, and a sign-in started since has its own.
            co_return;
        }
        if (stored && (m_context.currentAccountID ? m_context.currentAccountID() : std::nullopt) != owner) {
            // The account changed during the write: its tokens are another account's, forgotten.
            disconnect();
            co_return;
        }
    }
    if (!stored) {
        refuseConnection(
            u"Microsoft 365 connected, but its credential could not be saved securely. Reconnect and try again."_s);
        publish(m_context.microsoftConnecting, false);
        co_return;
    }
    MicrosoftGrantStore::recordGrant(grant, owner, m_context.defaults);
    ++m_revision;
    publish(m_context.microsoftConnected, true);
    settingsWritten();
    publish(m_context.microsoftConsentRequired, false);
    publish(m_context.microsoftConnecting, false);
}

QSet<MicrosoftService> MicrosoftGrant::grantedServices() const
{
    // A grant from before the current scope version grants nothing until the user reconnects.
    if (!m_context.microsoftConnected.value()
        || m_context.defaults.integer(u"microsoft.scopeVersion"_s).value_or(0) < 1)
        return {};
    const QSet<QString> stored = MicrosoftGrantStore::grantedServices(m_context.defaults);
    QSet<MicrosoftService> services;
    for (const MicrosoftService service : MicrosoftService::requestable())
        if (stored.contains(service.rawValue()))
            services.insert(service);
    return services;
}

void MicrosoftGrant::loadAtLaunch()
{
    const std::shared_ptr<KeychainStore> keychain = m_context.credentials;
    if (!keychain || !MicrosoftGrantStore::isSignedIn(m_context.defaults)
        || !MicrosoftGrantStore::grantedServices(m_context.defaults).isEmpty())
        return;
    // A grant stored before its services moved to the settings keeps them in a keychain row: read
    // on the worker, written to the setting, and the row removed once the setting holds them.
    // One read at a time: a second call while one runs waits for its answer.
    if (m_launchReadRunning)
        return;
    m_launchReadRunning = true;
    const quint64 revision = m_revision;
    m_tasks.spawn([this, keychain, revision](TaskContext context) -> QCoro::Task<void> {
        const std::optional<QSet<MicrosoftService>> older = co_await async::runBlocking(
            keychainWorker(), context, [keychain] { return MicrosoftGrantStore::grantedServices(*keychain); });
        m_launchReadRunning = false;
        // A keyring locked now is read again once it is unlocked.
        m_launchReadUnanswered = !older;
        // A connect or disconnect during the read wrote the grant anew.
        if (m_revision != revision || !older || older->isEmpty()
            || !MicrosoftGrantStore::grantedServices(m_context.defaults).isEmpty())
            co_return;
        QSet<QString> raw;
        for (const MicrosoftService service : *older)
            raw.insert(service.rawValue());
        MicrosoftGrantStore::setGrantedServices(raw, m_context.defaults);
        settingsWritten();
        postKeychainCall([keychain] { MicrosoftGrantStore::clearOlderGrantedServices(*keychain); });
    });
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
    // A grant goes only to the account it was made under (one made signed out only while no one
    // is signed in); another account's grant is forgotten, never reused.
    const std::optional<KestromSession> session = Config::kestromSessionSnapshot().session;
    if (!GoogleWorkspaceGrantLifecycle::tokensVisibleOnLaunch(MicrosoftGrantStore::ownerAccountID(m_context.defaults),
            m_context.currentAccountID ? m_context.currentAccountID() : std::nullopt, session.has_value())) {
        disconnect();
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
        const std::shared_ptr<KeychainStore> keychain = m_context.credentials;
        const std::optional<MicrosoftTokens> current = co_await async::runBlocking(
            keychainWorker(), context, [keychain] { return MicrosoftGrantStore::tokens(*keychain); });
        if (!self || !holds(revision))
            co_return std::nullopt;
        const MicrosoftTokens tokens = co_await MicrosoftAuth::validTokens(context,
            m_context.clientIDOverride.value_or(Config::microsoftClientID()), Config::microsoftTenant(),
            grantedServices(), current, sharedURLSession(), options);
        // A grant ended during the refresh keeps ended: its tokens are not written back.
        if (!self || !holds(revision))
            co_return std::nullopt;
        if (!current || !(tokens == *current))
            postKeychainCall([keychain, tokens] {
                if (!MicrosoftGrantStore::setTokens(tokens, *keychain))
                    qCCritical(Log::general) << "The refreshed Microsoft 365 tokens could not be kept in the keychain";
            });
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
        if (error.refusesGrant()) {
            disconnect();
            publish(m_grantExpired, true);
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
    // A sign-in still running would connect again after the user chose to disconnect.
    if (m_context.microsoftConnecting.value() || m_connectTask)
        endConnectionAttempt();
    ++m_revision;
    if (const std::shared_ptr<KeychainStore> keychain = m_context.credentials) {
        // The settings first, so the grant reads as signed out at once; the rows on the worker.
        MicrosoftGrantStore::clearSettings(m_context.defaults);
        postKeychainCall([keychain] {
            if (!MicrosoftGrantStore::clearRows(*keychain))
                qCCritical(Log::general) << "Microsoft 365 tokens could not be removed from the keychain";
        });
    } else {
        m_context.defaults.setInteger(u"microsoft.scopeVersion"_s, 0);
    }
    MicrosoftGrantStore::setAccountKind(MicrosoftAccountKind::unknown, m_context.defaults);
    publish(m_context.microsoftConnected, false);
    publish(m_context.microsoftConnectionError, std::nullopt);
    publish(m_grantExpired, false);
    settingsWritten();
    publish(m_context.microsoftConsentRequired, false);
}

} // namespace velmora::appstate
