#pragma once

#include "Net/HttpExchange.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace velmora {

// Where the Google document readers send their requests: Google's API hosts over https. Tests
// point them at a loopback peer.
struct GoogleAPIHosts
{
    QString docs = QStringLiteral("https://docs.googleapis.com");
    QString sheets = QStringLiteral("https://sheets.googleapis.com");
    QString slides = QStringLiteral("https://slides.googleapis.com");
    QString forms = QStringLiteral("https://forms.googleapis.com");
    // The Docs, Sheets, Slides and Forms web editors (the public CSV export).
    QString docsWeb = QStringLiteral("https://docs.google.com");
};

// The GET exchange the Google document readers share.
namespace GoogleDocumentRequest {

// `base` + `prefix` + the id as one path segment + `suffix`, with the query. None when the id
// is not one segment of safe characters, or the base is neither https nor loopback http, so a
// token is never sent in the clear.
std::optional<QUrl> address(const QString &base, const QString &prefix, const QString &id,
    const QString &suffix = QString(), const QUrlQuery &query = QUrlQuery());
// One GET with a 60-second timeout and the bearer token when given; with a token no redirect is
// followed, so it never reaches another host. A status outside 200-299 throws LLMError::http
// with `service`, the status and the UTF-8 body; transport failures and cancellation pass
// through. `headers` are added as given.
//
// With `followWithoutToken`, one redirect is followed to an https (or loopback http) target
// without the token and the headers: a service's pre-authenticated download address.
enum class Redirect { refuse, followWithoutToken };
QCoro::Task<HttpReply> get(TaskContext context, QNetworkAccessManager &session, QUrl url,
    std::optional<QString> accessToken, QString service, QList<std::pair<QByteArray, QByteArray>> headers = {},
    Redirect redirect = Redirect::refuse);
// get() with the token and followWithoutToken, the 2xx body streamed into `sink` and cut once
// more than `limit` bytes arrived (the reply's overLimit). A refusal throws as get() does, with
// the start of its body.
QCoro::Task<Http::StreamedReply> download(TaskContext context, QNetworkAccessManager &session, QUrl url,
    QString accessToken, QString service, QIODevice *sink, qint64 limit);
// The reply as a JSON object; LLMError::badResponse(service) otherwise.
QJsonObject object(const HttpReply &reply, const QString &service);
QJsonObject object(const QByteArray &body, const QString &service);
// The member as a text when it is one.
std::optional<QString> string(const QJsonObject &object, const QString &key);

} // namespace GoogleDocumentRequest

} // namespace velmora
