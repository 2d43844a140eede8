#pragma once

#include "Net/HttpExchange.h"
#include "Net/OAuth/OAuthRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QString>

#include <utility>

namespace velmora {

// What every OAuth token request of the app shares (Google's, Microsoft's and the connector
// client's): the form body, the request that carries it, and the answer read as a JSON object.
namespace OAuthForm {

// The fields as an application/x-www-form-urlencoded body, in their order: only letters, digits
// and "-._~" stay literal.
QByteArray body(const QList<std::pair<QString, QString>> &fields);
// The same in key order, so the body is the same for the same form.
QByteArray body(const QHash<QString, QString> &form);

// A POST of such a body to `url` that follows no redirect and ends after `timeoutMilliseconds`
// without progress.
QNetworkRequest request(const QUrl &url, int timeoutMilliseconds);

// Posts `form` to a token endpoint through OAuthRequest::send, within `limits`, and hands back
// its whole answer (always with a status); failures are OAuthRequest::send's.
QCoro::Task<HttpReply> postToken(TaskContext context, QNetworkAccessManager &session, QUrl url,
    QHash<QString, QString> form, OAuthRequest::Limits limits);

// An answer's body as a JSON object; an empty object for any other body.
QJsonObject answerObject(const QByteArray &body);

// When an answer's access token expires: `now` plus its "expires_in" seconds, 3600 when that is
// missing or not a number, at most a day (a token is refreshed at least once a day).
QDateTime expiry(const QJsonObject &answer, const QDateTime &now);

} // namespace OAuthForm

} // namespace velmora
