#include "GoogleDocumentRequest.h"

#include "Net/Credentials.h"
#include "Net/LLMError.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace velmora::GoogleDocumentRequest {

namespace {

constexpr int googleDocumentTimeoutMs = 60'000;

bool isRedirect(const HttpReply &reply)
{
    return reply.status && QList<int> { 301, 302, 303, 307, 308 }.contains(*reply.status);
}

} // namespace

std::optional<QUrl> address(
    const QString &base, const QString &prefix, const QString &id, const QString &suffix, const QUrlQuery &query)
{
    const std::optional<QString> segment = Http::safePathSegment(id);
    if (!segment)
        return std::nullopt;
    QUrl url(base + prefix + *segment + suffix, QUrl::StrictMode);
    if (!Net::mayCarryCredentials(url))
        return std::nullopt;
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QCoro::Task<HttpReply> get(TaskContext context, QNetworkAccessManager &session, QUrl url,
    std::optional<QString> accessToken, QString service, QList<std::pair<QByteArray, QByteArray>> headers,
    Redirect redirect)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(googleDocumentTimeoutMs);
    if (accessToken) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    }
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    HttpReply reply = co_await Http::send(context, session, request, "GET");
    if (redirect == Redirect::followWithoutToken && isRedirect(reply) && !reply.location.isEmpty()) {
        const QUrl target = url.resolved(QUrl::fromEncoded(reply.location, QUrl::StrictMode));
        if (Net::mayCarryCredentials(target)) {
            QNetworkRequest plain(target);
            plain.setTransferTimeout(googleDocumentTimeoutMs);
            plain.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            reply = co_await Http::send(context, session, plain, "GET");
        }
    }
    if (reply.status && !reply.isSuccess()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString body = decoder.decode(reply.body);
        throw LLMError::http(service, *reply.status, decoder.hasError() ? QString() : body);
    }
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
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw LLMError::badResponse(service);
    return document.object();
}

std::optional<QString> string(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace velmora::GoogleDocumentRequest
