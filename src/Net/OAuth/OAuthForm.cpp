/*
 * Builds url-encoded token requests and reads what comes back. A keyed form is sorted into an
 * ordered field list, encoded, and posted through OAuthRequest::send; the reply's body can then go
 * through answerObject to expiry. Nothing is kept between calls, and the clock is passed in as
 * `now`.
 */
#include "Net/OAuth/OAuthForm.h"

#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::OAuthForm {

namespace {

constexpr double defaultLifetimeSeconds = 3600;
constexpr double longestLifetimeSeconds = 86'400;

} // namespace

QByteArray body(const QList<std::pair<QString, QString>> &fields)
{
    QByteArrayList pairs;
    pairs.reserve(fields.size());
    for (const auto &[name, value] : fields)
        pairs.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    return pairs.join('&');
}

QByteArray body(const QHash<QString, QString> &form)
{
    // QHash iterates in an order that can differ from run to run, so the keys are sorted first.
    QStringList keys = form.keys();
    keys.sort();
    QList<std::pair<QString, QString>> fields;
    fields.reserve(keys.size());
    for (const QString &key : std::as_const(keys))
        fields.append({ key, form.value(key) });
    return body(fields);
}

QNetworkRequest request(const QUrl &url, int timeoutMilliseconds)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    // A 3xx comes back as the answer itself, so the form is not carried on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<HttpReply> postToken(TaskContext context, QNetworkAccessManager &session, QUrl url,
    QHash<QString, QString> form, OAuthRequest::Limits limits)
{
    QNetworkRequest post(url);
    post.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    post.setRawHeader("Accept", "application/json");
    const OAuthRequest::Answer answer = co_await OAuthRequest::send(context, session, post, "POST", body(form), limits);
    co_return HttpReply { answer.status, answer.body, {}, answer.retryAfter };
}

QJsonObject answerObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Fields looked up in the empty object read as undefined, so expiry then falls back to its
    // default.
    return error.error == QJsonParseError::NoError && document.isObject() ? document.object() : QJsonObject();
}

QDateTime expiry(const QJsonObject &answer, const QDateTime &now)
{
    double lifetime = defaultLifetimeSeconds;
    if (const QJsonValue expiresIn = answer.value(u"expires_in"_s); expiresIn.isDouble()) {
        // 7200 is kept, -5 becomes 0 (expired at once) and 200000 becomes 86400; the string "7200"
        // is no JSON number and leaves 3600.
        const double seconds = expiresIn.toDouble();
        lifetime = std::isfinite(seconds) ? std::clamp(seconds, 0.0, longestLifetimeSeconds) : defaultLifetimeSeconds;
    }
    return now.addMSecs(qint64(lifetime * 1000));
}

} // namespace velmora::OAuthForm
