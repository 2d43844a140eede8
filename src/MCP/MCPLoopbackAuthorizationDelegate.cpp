/*
 * Runs the browser step of an OAuth sign-in through a loopback receiver. The authorization URL
 * first gains the configured extra query items, then the coroutine waits for the callback, whose
 * query is moved onto the redirect URI the OAuth client expects. Both URL helpers are static, keep
 * no state and fall back to their input URL when a result would be invalid.
 */
#include "MCPLoopbackAuthorizationDelegate.h"

#include <QSet>
#include <QUrlQuery>

namespace velmora {

MCPLoopbackAuthorizationDelegate::MCPLoopbackAuthorizationDelegate(
    quint16 port, LoopbackRedirectServer::Options options, double timeoutSeconds, Extras extras)
    : m_port(port)
    , m_options(std::move(options))
    , m_timeoutSeconds(timeoutSeconds)
    , m_extras(std::move(extras))
{ }

QCoro::Task<QUrl> MCPLoopbackAuthorizationDelegate::authorize(
    TaskContext context, QUrl authorizationURL, QUrl redirectURI, QString state)
{
    if (m_extras.authorizationWillBegin)
        m_extras.authorizationWillBegin();
    const QUrl opening = applying(m_extras.extraQueryItems, authorizationURL);
    const QUrl callback = co_await LoopbackRedirectServer::awaitSignInCallback(
        context, m_active, m_port, m_options, state, opening, m_timeoutSeconds, LoopbackRedirectServer::Flow::connect);
    co_return rebase(callback, m_extras.registeredRedirectURI ? m_extras.registeredRedirectURI : redirectURI);
}

QUrl MCPLoopbackAuthorizationDelegate::applying(const QueryItems &items, const QUrl &url)
{
    if (items.isEmpty() || !url.isValid())
        return url;
    QSet<QString> present;
    const QUrlQuery existing(url.query(QUrl::FullyEncoded));
    // Names are compared decoded, so "%73cope" in the URL counts as "scope" and blocks an extra
    // item of that name. Added names do not join the set, so two extras sharing a name are both
    // appended.
    for (const auto &[name, value] : existing.queryItems(QUrl::FullyDecoded))
        present.insert(name);
    QByteArray added;
    for (const auto &[name, value] : items) {
        if (present.contains(name))
            continue;
        if (!added.isEmpty())
            added += '&';
        // Encoding keeps separators inside a value from splitting it: "a b&c" becomes "a%20b%26c".
        added += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    if (added.isEmpty())
        return url;
    // Appended to the query as it was written, so the existing items keep their encoding.
    const QString query = url.query(QUrl::FullyEncoded);
    QUrl extended = url;
    extended.setQuery(
        query.isEmpty() ? QString::fromLatin1(added) : query + u'&' + QString::fromLatin1(added), QUrl::StrictMode);
    return extended.isValid() ? extended : url;
}

QUrl MCPLoopbackAuthorizationDelegate::rebase(const QUrl &callback, const std::optional<QUrl> &registered)
{
    if (!registered || !registered->isValid() || registered->isEmpty() || !callback.isValid())
        return callback;
    QUrl rebased = *registered;
    if (callback.hasQuery())
        rebased.setQuery(callback.query(QUrl::FullyEncoded), QUrl::StrictMode);
    else
        rebased.setQuery(QString());
    rebased.setFragment(QString());
    return rebased.isValid() ? rebased : callback;
}

} // namespace velmora
