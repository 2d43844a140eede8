/*
 * Builds, sends and decodes GET requests that may carry a bearer token. Callers start with
 * address(), which vets the id and the host; get() and download() do not check the URL they are
 * given again. Both can take one redirect by hand, using a fresh request without the token, and
 * turn a refused status into an exception. object() and string() then read the JSON body.
 */
#include "GoogleDocumentRequest.h"

#include "Net/Credentials.h"
#include "Net/LLMError.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace velmora::GoogleDocumentRequest {

namespace {

// Qt applies this as an idle limit: it aborts when no bytes move for that long, so a slow but
// steady transfer may last longer.
constexpr int googleDocumentTimeoutMs = 60'000;

bool isRedirect(const std::optional<int> &status)
{
    // A missing status is no redirect, and neither are other 3xx answers such as 304.
    return status && QList<int> { 301, 302, 303, 307, 308 }.contains(*status);
}

// Where a redirect of a tokened request may be followed without the token: https, or loopback.
std::optional<QUrl> plainTarget(const QUrl &url, const std::optional<int> &status, const QByteArray &location)
{
    if (!isRedirect(status) || location.isEmpty())
        return std::nullopt;
    // Location may be relative: "/file" resolves against the host that answered.
    const QUrl target = url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    // A target on plain http beyond loopback is not followed. The caller keeps the 3xx reply and
    // throws it as a refusal.
    if (!Net::mayCarryCredentials(target))
        return std::nullopt;
    return target;
}

// Without a token the redirect policy stays at its default, so a caller that wants manual
// redirects must set it. Headers go in last, and one named Authorization would replace the
// token's.
QNetworkRequest request(const QUrl &url, const std::optional<QString> &accessToken,
    const QList<std::pair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkRequest request(url);
    request.setTransferTimeout(googleDocumentTimeoutMs);
    if (accessToken) {
        // Never to another host with the token.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    }
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

LLMError refusal(const QString &service, int status, const QByteArray &body)
{
    // Stateless makes an incomplete sequence at the end an error, so a body cut in the middle of a
    // character gives an empty text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    return LLMError::http(service, status, decoder.hasError() ? QString() : text);
}

} // namespace

std::optional<QUrl> address(
    const QString &base, const QString &prefix, const QString &id, const QString &suffix, const QUrlQuery &query)
{
    const std::optional<QString> segment = Http::safePathSegment(id);
    if (!segment)
        return std::nullopt;
    QUrl url(base + prefix + *segment + suffix, QUrl::StrictMode);
    // The joined URL is checked, not just the base, because that is the address the token will
    // travel to.
    if (!Net::mayCarryCredentials(url))
        return std::nullopt;
    // Setting an empty query would erase one that came with the suffix.
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QCoro::Task<HttpReply> get(TaskContext context, QNetworkAccessManager &session, QUrl url,
    std::optional<QString> accessToken, QString service, QList<std::pair<QByteArray, QByteArray>> headers,
    Redirect redirect)
{
    HttpReply reply = co_await Http::send(context, session, request(url, accessToken, headers), "GET");
    if (redirect == Redirect::followWithoutToken) {
        if (const std::optional<QUrl> target = plainTarget(url, reply.status, reply.location)) {
            QNetworkRequest plain = request(*target, std::nullopt);
            // request() sets this only with a token, so it is repeated here. A second redirect is
            // therefore not followed and ends as a refusal below.
            plain.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            reply = co_await Http::send(context, session, plain, "GET");
        }
    }
    // A reply without a status is returned as it is; object() still rejects its body if that is
    // not a JSON object.
    if (reply.status && !reply.isSuccess())
        throw refusal(service, *reply.status, reply.body);
    co_return reply;
}

QCoro::Task<Http::StreamedReply> download(TaskContext context, QNetworkAccessManager &session, QUrl url,
    QString accessToken, QString service, QIODevice *sink, qint64 limit)
{
    Http::StreamedReply reply = co_await Http::download(context, session, request(url, accessToken), sink, limit);
    if (const std::optional<QUrl> target = plainTarget(url, reply.status, reply.location)) {
        QNetworkRequest plain = request(*target, std::nullopt);
        plain.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The same sink and limit serve the second exchange, and `reply` now describes only that
        // one.
        reply = co_await Http::download(context, session, plain, sink, limit);
    }
    // A reply cut at the limit is returned, not thrown, even with a refused status. The caller
    // must look at overLimit before using what the sink holds.
    if (reply.status && !reply.isSuccess() && !reply.overLimit)
        throw refusal(service, *reply.status, reply.errorBody);
    co_return reply;
}

QJsonObject object(const HttpReply &reply, const QString &service)
{
    return object(reply.body, service);
}

QJsonObject object(const QByteArray &body, const QString &service)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON is not enough: a top-level array such as [] is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw LLMError::badResponse(service);
    return document.object();
}

std::optional<QString> string(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A number or null counts as absent, while an empty string is still a value.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace velmora::GoogleDocumentRequest
