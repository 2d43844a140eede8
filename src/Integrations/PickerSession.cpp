/*
 * Runs the parts of a file picking round trip through the browser. handoffCode trades the access
 * token at the backend for a short code, authorizationURL puts that code into the address of the
 * picker page, and selection reads the picked documents from the callback to the loopback server.
 * The code has to be fetched before the address is built, and the state in the address must be the
 * one selection later expects.
 */
#include "Integrations/PickerSession.h"

#include "Integrations/LoopbackRedirectServer.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/BackendEndpoints.h"
#include "Net/Credentials.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmora::PickerSession {

namespace {

bool matchesWhole(const QString &text, const QRegularExpression &pattern)
{
    return pattern.match(text).hasMatch();
}

// Every byte of the UTF-8 form but letters and digits is percent-encoded (the address may
// still show "-", ".", "_" and "~" plain, which means the same).
QString encodedToAlphanumerics(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), "-._~"));
}

} // namespace

// Guards both directions: the ids put into the picker address and those read from the callback.
// Commas and colons, which separate entries there, are not in the allowed set.
bool isDocumentID(const QString &id)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{10,128}$"_s);
    return matchesWhole(id, pattern);
}

std::optional<QUrl> authorizationURL(const QString &backendBaseURL, quint16 port,
    const QList<GoogleLinkedDocumentReference> &references, const QString &state, const QString &handoffCode)
{
    const QString base = text::trimmed(backendBaseURL);
    if (base.isEmpty() || base.compare(u"off"_s, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https"_s && scheme != u"http"_s))
        return std::nullopt;
    // Replaces any path of the base address; port 8080 gives "/picker/8080".
    url.setPath(u"/picker/"_s + QString::number(port));
    QUrlQuery query;
    // QUrlQuery takes its values as already percent-encoded. Without this step a state containing
    // "%41" would arrive as "A"; encoded, it travels as "%2541".
    query.addQueryItem(u"state"_s, QString::fromLatin1(QUrl::toPercentEncoding(state, "-")));
    QStringList ids;
    for (const GoogleLinkedDocumentReference &reference : references)
        if (isDocumentID(reference.id))
            ids.append(reference.id);
    if (!ids.isEmpty())
        query.addQueryItem(u"ids"_s, ids.join(u','));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    // Browsers don't send the fragment to the server, so the code stays out of the page request. A
    // blank code clears any fragment the base address had.
    if (!text::trimmed(handoffCode).isEmpty())
        url.setFragment(u"code="_s + encodedToAlphanumerics(handoffCode), QUrl::StrictMode);
    else
        url.setFragment(QString());
    return url;
}

// None means the callback has a missing or different state and must not be used. An empty list
// means the state matched but no usable document was named.
std::optional<QList<GoogleLinkedDocumentReference>> selection(const QUrl &callback, const QString &expectedState)
{
    const QList<LoopbackRedirectServer::QueryItem> items = LoopbackRedirectServer::queryItems(callback);
    const std::optional<QString> state = LoopbackRedirectServer::firstValue(items, u"state"_s);
    if (!state || *state != expectedState)
        return std::nullopt;
    QList<GoogleLinkedDocumentReference> picked;
    const std::optional<QString> listed = LoopbackRedirectServer::firstValue(items, u"picked"_s);
    if (!listed)
        return picked;
    // The set finds repeats while the list keeps the order of picking. With a known service s and
    // a valid id D, "s:D,D,s:D" gives one reference: the second entry has no colon and the third
    // is a repeat.
    QSet<GoogleLinkedDocumentReference> seen;
    for (const QString &item : listed->split(u',')) {
        const qsizetype colon = item.indexOf(u':');
        if (colon < 0)
            continue;
        const std::optional<GoogleService> service = GoogleService::fromRawValue(item.left(colon));
        const QString id = item.mid(colon + 1);
        if (!service || !isDocumentID(id))
            continue;
        const GoogleLinkedDocumentReference reference { *service, id };
        if (seen.contains(reference))
            continue;
        seen.insert(reference);
        picked.append(reference);
    }
    return picked;
}

HandoffError::HandoffError(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

HandoffError HandoffError::notConfigured()
{
    return HandoffError(Kind::notConfigured, u"No backend is configured for the file picker."_s);
}

HandoffError HandoffError::http(int status)
{
    return HandoffError(
        Kind::http, u"The file picker service answered with status "_s + QString::number(status) + u"."_s);
}

HandoffError HandoffError::malformed()
{
    return HandoffError(Kind::malformed, u"The file picker service returned an unreadable reply."_s);
}

std::optional<QUrl> handoffEndpoint(const QString &backendBaseURL)
{
    QString root = text::trimmed(backendBaseURL);
    // Drops one final slash so that it doesn't double with the one that starts the endpoint path.
    // A base of just "/" becomes empty and gives none.
    if (root.endsWith(u'/'))
        root.chop(1);
    if (root.isEmpty())
        return std::nullopt;
    const std::optional<QUrl> url = BackendEndpoints::endpoint(root, "/api/picker/handoff");
    // The body carries the grant's access token.
    if (!url || !Net::mayCarryCredentials(*url))
        return std::nullopt;
    return url;
}

QByteArray handoffRequestBody(const QString &accessToken, const QString &state)
{
    return json::serialize(QJsonObject { { u"accessToken"_s, accessToken }, { u"state"_s, state } });
}

QString decodeHandoffCode(const QByteArray &body)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{8,256}$"_s);
    QJsonValue value;
    // Parser errors become malformed, so callers see one kind of error for every unreadable reply.
    try {
        value = json::parse(body);
    } catch (const std::exception &) {
        throw HandoffError::malformed();
    }
    // A reply that is not an object reads as an empty one here and fails the text check below.
    const QJsonValue code = value.toObject().value(u"code"_s);
    if (!code.isString() || !matchesWhole(code.toString(), pattern))
        throw HandoffError::malformed();
    return code.toString();
}

QCoro::Task<QString> handoffCode(TaskContext context, QString backendBaseURL, QString accessToken, QString state,
    QNetworkAccessManager &session, std::chrono::milliseconds timeout)
{
    const std::optional<QUrl> url = handoffEndpoint(backendBaseURL);
    if (!url)
        throw HandoffError::notConfigured();
    QNetworkRequest request(*url);
    // Limits the time without any bytes moving, not the whole exchange; 0 turns the limit off.
    request.setTransferTimeout(int(timeout.count()));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Cache-Control", "no-store");
    // The token goes to the backend only; a redirect would carry the body elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const HttpReply reply
        = co_await Http::send(context, session, request, "POST", handoffRequestBody(accessToken, state));
    // A reply without a status passes on to decodeHandoffCode, which throws malformed unless the
    // body holds a code.
    if (reply.status && !reply.isSuccess())
        throw HandoffError::http(*reply.status);
    co_return decodeHandoffCode(reply.body);
}

} // namespace velmora::PickerSession
