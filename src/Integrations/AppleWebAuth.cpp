/*
 * Obtains a hand-off code through the browser. authorizeHandoffCode() draws a port and a state,
 * startURL() nests them as a loopback callback in the start page's query, the loopback receiver
 * waits for the redirect, and handoffCode() takes the code out of it or throws. Port and state
 * must be the same in the start URL and in the receiver, because the redirect is recognised by
 * them.
 */
#include "Integrations/AppleWebAuth.h"

#include "Config/ConfigSelection.h"
#include "Integrations/AppleAccountAuth.h"
#include "Integrations/KestromAuth.h"
#include "Integrations/KestromAuthError.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString startPath = u"/auth/apple/start"_s;

} // namespace

AppleWebAuthError::AppleWebAuthError(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

AppleWebAuthError AppleWebAuthError::server(QString error, std::optional<QString> description)
{
    // The redirect's texts come from outside: shown as one bounded line.
    AppleWebAuthError failure(Kind::server,
        description ? KestromAuthError::boundedServerText(*description)
                    : u"Apple sign-in failed ("_s + KestromAuthError::boundedServerText(error) + u")."_s);
    // Moved only now, since the message above may still be built from it. The message is bounded,
    // while serverError() and serverDescription() return the texts in full.
    failure.m_error = std::move(error);
    failure.m_description = std::move(description);
    return failure;
}

AppleWebAuthError AppleWebAuthError::badStartURL()
{
    return AppleWebAuthError(
        Kind::badStartURL, u"The backend URL is invalid — sign-in is unavailable in this build."_s);
}

AppleWebAuthError AppleWebAuthError::missingHandoff()
{
    return AppleWebAuthError(Kind::missingHandoff, u"Apple didn't return a sign-in code. Please try again."_s);
}

AppleWebAuth::AppleWebAuth(Options options)
    : m_options(std::move(options))
{
    // A backend set on the receiver itself wins; otherwise it shares the one given here.
    if (m_options.backendBaseURL && !m_options.receiver.backendBaseURL)
        m_options.receiver.backendBaseURL = m_options.backendBaseURL;
}

AppleWebAuth &AppleWebAuth::shared()
{
    static AppleWebAuth *instance = new AppleWebAuth();
    return *instance;
}

QString AppleWebAuth::handoffCode(const QUrl &callback)
{
    const QList<LoopbackRedirectServer::QueryItem> items = LoopbackRedirectServer::queryItems(callback);
    if (const std::optional<QString> error = LoopbackRedirectServer::firstValue(items, u"error"_s))
        throw AppleWebAuthError::server(*error, LoopbackRedirectServer::firstValue(items, u"error_description"_s));
    const std::optional<QString> code = LoopbackRedirectServer::firstValue(items, u"handoff"_s);
    if (!code || code->isEmpty())
        throw AppleWebAuthError::missingHandoff();
    return *code;
}

QUrl AppleWebAuth::startURL(const QString &backendBaseURL, quint16 port, const QString &state)
{
    QString base = backendBaseURL.trimmed();
    if (base.isEmpty())
        throw KestromAuthError::noBackend();
    // Otherwise a base ending in "/" would give "//auth/apple/start".
    if (base.endsWith(u'/'))
        base.chop(1);
    QUrl url(base + startPath, QUrl::StrictMode);
    if (!url.isValid())
        throw AppleWebAuthError::badStartURL();
    // The state is encoded twice, once for the callback's query and once as part of app_redirect:
    // "a+b" becomes "a%2Bb" and then "a%252Bb". The callback's own "?" and "=" become %3F and %3D,
    // so its query stays inside the one parameter.
    const QString redirect = u"http://127.0.0.1:"_s + QString::number(port) + u"/callback?state="_s
        + QString::fromLatin1(QUrl::toPercentEncoding(state));
    url.setQuery(u"app_redirect="_s + QString::fromLatin1(QUrl::toPercentEncoding(redirect, ":/")), QUrl::StrictMode);
    if (!url.isValid())
        throw AppleWebAuthError::badStartURL();
    // The account client's rule: https, plain http only to localhost and 127.0.0.1.
    KestromAuth::endpointURL(base, startPath);
    // The result of endpointURL() is dropped; the call is there for the exception it throws.
    return url;
}

QCoro::Task<QString> AppleWebAuth::authorizeHandoffCode(TaskContext context, double timeout)
{
    const quint16 port = m_options.portPicker ? m_options.portPicker() : LoopbackRedirectServer::randomPort();
    const QString state = LoopbackRedirectServer::randomToken(32);
    // Only an absent backend falls back to the config; one that is set but blank fails in
    // startURL() as noBackend.
    const QUrl start = startURL(m_options.backendBaseURL.value_or(Config::backendBaseURL()), port, state);

    QUrl callback;
    try {
        callback = co_await LoopbackRedirectServer::awaitSignInCallback(
            context, m_activeLoopback, port, m_options.receiver, state, start, timeout);
    } catch (const LoopbackRedirectServer::LoopbackError &error) {
        // Reported with the native sign-in's error, so callers handle one kind of cancellation for
        // both ways. Other loopback errors leave unchanged.
        if (error.kind() == LoopbackRedirectServer::LoopbackError::Kind::cancelled)
            throw AppleAccountAuthError::cancelled();
        throw;
    }
    co_return handoffCode(callback);
}

} // namespace velmora
