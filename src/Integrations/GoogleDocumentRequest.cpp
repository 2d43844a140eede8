#include "GoogleDocumentRequest.h"

#include "AI/LLMError.h"
#include "Config/ConfigSelection.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace velmora::GoogleDocumentRequest {

namespace {

constexpr int googleDocumentTimeoutMs = 60'000;

} // namespace

std::optional<QUrl> address(
    const QString &base, const QString &prefix, const QString &id, const QString &suffix, const QUrlQuery &query)
{
    const std::optional<QString> segment = Http::safePathSegment(id);
    if (!segment)
        return std::nullopt;
    QUrl url(base + prefix + *segment + suffix, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https"_s && !(scheme == u"http"_s && Config::isLoopback(url.toString())))
        return std::nullopt;
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QCoro::Task<HttpReply> get(
    TaskContext context, QNetworkAccessManager &session, QUrl url, std::optional<QString> accessToken, QString service)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(googleDocumentTimeoutMs);
    if (accessToken) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    }
    HttpReply reply = co_await Http::send(context, session, request, "GET");
    if (reply.status && !reply.isSuccess()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString body = decoder.decode(reply.body);
        throw LLMError::http(service, *reply.status, decoder.hasError() ? QString() : body);
    }
    co_return reply;
}

QJsonObject object(const HttpReply &reply, const QString &service)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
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
