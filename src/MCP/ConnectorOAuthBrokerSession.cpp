/*
 * Gives one sign-in attempt its own network manager, in which the OAuth client's token request is
 * answered by a handler inside the process. The constructor stores provider and handler in a
 * process-wide registry under a fresh name, then puts an interceptor that knows only this name in
 * front. The interceptor looks the name up when a request starts and again before and after the
 * handler runs. The destructor removes the entry before it aborts the open replies, so a handler
 * that finishes late delivers nothing.
 */
#include "ConnectorOAuthBrokerSession.h"

#include "Net/DomainError.h"
#include "Net/OAuth/DCRBranding.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct Entry
{
    ConnectorOAuthBrokerProvider provider;
    ConnectorOAuthBrokerSession::Handler handler;
};

// The live brokered interceptors by name; a name without an entry is retired.
class Registry
{
public:
    // One registry for the process, built on first use; the mutex guards each access to the map.
    static Registry &shared()
    {
        static Registry registry;
        return registry;
    }
    void install(const QString &name, Entry entry)
    {
        const QMutexLocker locker(&m_lock);
        m_entries.insert(name, std::move(entry));
    }
    void retire(const QString &name)
    {
        const QMutexLocker locker(&m_lock);
        m_entries.remove(name);
    }
    // Returns a copy made under the lock, so the caller can use the handler after unlocking, even
    // if the name is retired in the meantime.
    std::optional<Entry> entry(const QString &name)
    {
        const QMutexLocker locker(&m_lock);
        const auto found = m_entries.constFind(name);
        return found == m_entries.cend() ? std::nullopt : std::optional<Entry>(*found);
    }

private:
    QMutex m_lock;
    QHash<QString, Entry> m_entries;
};

// Holds the name and not the session or its handler, so removing the registry entry is enough to
// disable it, however long the network manager keeps it.
class BrokeredTokenInterceptor final : public RequestInterceptor
{
public:
    explicit BrokeredTokenInterceptor(QString name)
        : m_name(std::move(name))
    { }

    // Does not ask the registry: a token request made after retirement is still claimed, and
    // start() then refuses it.
    bool claims(const InterceptedRequest &request) const override
    {
        return ConnectorOAuthBrokerSession::claims(request);
    }

    void start(InterceptedRequest request, InterceptedReply *reply, InterceptingNetworkAccessManager &) override
    {
        // claims() accepts the endpoint of any brokered provider; the test below narrows this to
        // the one provider registered under this name.
        const std::optional<Entry> entry = Registry::shared().entry(m_name);
        const std::optional<ConnectorOAuthBrokerSession::Fields> form
            = ConnectorOAuthBrokerSession::fields(request.body);
        // Another provider's endpoint, a client that authenticates itself, a bad form or a retired
        // session: nothing leaves.
        if (!entry || request.request.url().toString(QUrl::FullyEncoded) != entry->provider.tokenEndpoint
            || request.request.hasRawHeader("Authorization") || !form) {
            reply->fail(URLErrorCode::userAuthenticationRequired);
            return;
        }
        // A child context for each request, so aborting one reply cancels its own exchange and not
        // the others in m_tasks.
        const TaskContext context = m_tasks.context().child();
        reply->setAbortHook([context] { context.cancel(); });
        // The reply may be deleted while the handler runs; the guarded pointer then turns null,
        // and live() sees it.
        const QPointer<InterceptedReply> target(reply);
        const QString name = m_name;
        m_tasks.add(async::spawn(
            context, [handler = entry->handler, fields = *form, target, name](TaskContext task) -> QCoro::Task<void> {
                const auto live = [&] {
                    return target && !target->isDelivered() && !task.isCancelled()
                        && Registry::shared().entry(name).has_value();
                };
                // The request may have been aborted or the session retired between the spawn and
                // this point, in which case the handler is not called.
                if (!live())
                    co_return;
                // Exactly one of these three is set by the try block. They are acted on after it,
                // so a single live() test covers every outcome.
                std::optional<QByteArray> answer;
                std::optional<ConnectorOAuthBrokerService::Failure> oauthError;
                std::exception_ptr failure;
                try {
                    answer = co_await handler(task, fields);
                } catch (const ConnectorOAuthBrokerService::Failure &error) {
                    if (error.kind() == ConnectorOAuthBrokerService::Failure::Kind::oauth)
                        oauthError = error;
                    else
                        failure = std::current_exception();
                } catch (...) {
                    failure = std::current_exception();
                }
                // Needed again after the wait, since target is dereferenced below and a reply must
                // not be delivered twice.
                if (!live())
                    co_return;
                if (answer) {
                    target->respond(200, "OK", { { "Content-Type", "application/json" } }, *answer);
                } else if (oauthError) {
                    // A Failure with status 400 and code "invalid_grant" is answered as status 400
                    // with the body {"error":"invalid_grant"}, which the OAuth client reads like
                    // any provider error.
                    const QByteArray body = QJsonDocument(QJsonObject { { u"error"_s, oauthError->code() } })
                                                .toJson(QJsonDocument::Compact);
                    target->respond(oauthError->status(), {}, { { "Content-Type", "application/json" } }, body);
                } else {
                    QString message = u"The sign-in failed."_s;
                    try {
                        // Neither an answer nor an OAuth error was stored, so failure is set here.
                        // The broker's Failure is caught before its base class Error, or its kind
                        // would be lost; an exception of another type keeps the general message.
                        std::rethrow_exception(failure);
                    } catch (const ConnectorOAuthBrokerService::Failure &error) {
                        // The broker's own refusal, told as it is.
                        target->setErrorIdentity(ConnectorOAuthBrokerService::Failure::domain, int(error.kind()));
                        message = error.userMessage();
                    } catch (const Error &error) {
                        message = error.userMessage();
                    } catch (...) { }
                    target->fail(QNetworkReply::UnknownNetworkError, message);
                }
            }));
    }

private:
    QString m_name;
    // The exchanges in flight; last, so they end before the interceptor does.
    TaskScope m_tasks;
};

} // namespace

ConnectorOAuthBrokerSession::ConnectorOAuthBrokerSession(
    QUuid id, ConnectorOAuthBrokerProvider provider, Handler handler)
    : m_id(std::move(id))
{
    // Comes before the registration, so a refused provider leaves no entry behind.
    if (!provider.isValid())
        throw URLTransportError(int(networkErrorOf(URLErrorCode::badURL)), u"The brokered provider is not valid."_s);
    m_name = u"BrindoveBroker_"_s + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    Registry::shared().install(m_name, { std::move(provider), std::move(handler) });
    m_network = makeOAuthSessionNetwork();
    // Placed first so that it is asked about a request before the interceptors the network already
    // has.
    m_network->prependInterceptor(std::make_shared<BrokeredTokenInterceptor>(m_name));
}

ConnectorOAuthBrokerSession::~ConnectorOAuthBrokerSession()
{
    // Must come before the aborts: from here on live() is false for every exchange of this
    // session.
    Registry::shared().retire(m_name);
    // Requests still in flight end with the session.
    const QList<QNetworkReply *> replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

bool ConnectorOAuthBrokerSession::isRegistered(const QString &name)
{
    return Registry::shared().entry(name).has_value();
}

bool ConnectorOAuthBrokerSession::claims(const InterceptedRequest &request)
{
    if (request.method != "POST")
        return false;
    // The whole encoded URL must match, so an added query or a trailing slash means the request is
    // not claimed.
    const QString url = request.request.url().toString(QUrl::FullyEncoded);
    for (const QString &id : { u"hubspot"_s, u"zoom"_s }) {
        if (ConnectorOAuthBrokerProvider::expectedTokenEndpoint(id) == url)
            return true;
    }
    return false;
}

std::optional<ConnectorOAuthBrokerSession::Fields> ConnectorOAuthBrokerSession::fields(const QByteArray &body)
{
    if (body.size() > 65536)
        return std::nullopt;
    // An empty body is an empty form and not a bad one; the broker service's token() refuses it
    // later for having no fields.
    if (body.isEmpty())
        return Fields {};
    const QString text = QString::fromUtf8(body);
    // Bytes that are not valid UTF-8 are replaced while decoding, so encoding the text again gives
    // different bytes and exposes them.
    if (text.toUtf8() != body)
        return std::nullopt;
    QString encoded = text;
    // Done before percent-decoding, so an encoded plus survives: "a+b%2Bc" becomes "a b+c".
    encoded.replace(u'+', u"%20"_s);
    Fields form;
    for (const QString &pair : encoded.split(u'&')) {
        // The first "=" splits the pair: "a=b=c" gives the value "b=c", and "a=" an empty value. A
        // pair without one, such as the empty piece after a trailing "&", refuses the form.
        const qsizetype equals = pair.indexOf(u'=');
        if (equals < 0)
            return std::nullopt;
        const QString name = QUrl::fromPercentEncoding(pair.left(equals).toUtf8());
        const QString value = QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
        // Compares decoded names, so "client%5Fsecret" is refused like the plain spelling, and a
        // repeated name cannot replace the earlier value.
        if (form.contains(name) || name == u"client_secret"_s)
            return std::nullopt;
        form.insert(name, value);
    }
    if (form.isEmpty())
        return std::nullopt;
    return form;
}

} // namespace velmora
