/*
 * Creates a document from a title and an HTML page with one multipart POST. create() vets the
 * address and the boundary before anything is sent, posts what uploadBody() builds, then takes the
 * id and link from the JSON reply. When the reply brings no link, one is built from the id.
 */
#include "Integrations/GoogleDocsWriter.h"

#include "Net/HttpExchange.h"
#include "Net/LLMError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace velmora::GoogleDocsWriter {

namespace {

const QString serviceName = u"Google Docs"_s;

// Bytes that are not valid UTF-8 give an empty text, so an error message never shows half-decoded
// characters.
QString utf8OrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

// Each part opens with "--" and the boundary, and a blank line ends its headers. The CRLF before a
// later mark belongs to the delimiter, not to the content, and the "--" after the last mark closes
// the body.
QByteArray uploadBody(const QString &title, const QString &html)
{
    // This type is the one wanted for the stored file, while the second part declares text/html.
    // The difference between the two is what asks Drive to convert the page.
    const QByteArray metadata = QJsonDocument(
        QJsonObject { { u"name"_s, title }, { u"mimeType"_s, u"application/vnd.google-apps.document"_s } })
                                    .toJson(QJsonDocument::Compact);
    const QByteArray mark = QByteArray("--") + boundary;
    QByteArray body;
    body += mark + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata;
    body += "\r\n" + mark + "\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n" + html.toUtf8();
    body += "\r\n" + mark + "--\r\n";
    return body;
}

QCoro::Task<CreatedDoc> create(TaskContext context, QString title, QString html, QString accessToken,
    QNetworkAccessManager &session, GoogleEndpoints endpoints)
{
    // The bearer token goes only to https (or a loopback peer).
    const QUrl url = GoogleEndpoints::credentialed(
        endpoints.driveAPI, u"/upload/drive/v3/files?uploadType=multipart&fields=id,webViewLink"_s);
    if (!url.isValid())
        throw LLMError::badResponse(serviceName);
    // A page holding the boundary would end its own part early and could add parts of its own.
    const QLatin1String mark(boundary);
    // The title needs the check too: JSON escaping leaves the boundary's letters, digits and
    // hyphens unchanged.
    if (html.contains(mark) || title.contains(mark))
        throw LLMError::badResponse(serviceName);
    QNetworkRequest request(url);
    request.setTransferTimeout(60'000);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("Content-Type", QByteArray("multipart/related; boundary=") + boundary);
    // A redirect is not followed, so the Authorization header stays with this host; the 3xx reply
    // then fails the success check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const HttpReply reply = co_await Http::send(context, session, request, "POST", uploadBody(title, html));
    if (!reply.isSuccess())
        throw LLMError::http(serviceName, reply.status.value_or(0), utf8OrEmpty(reply.body));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    // A failed parse leaves an empty object, so the id can be read before the parse error is
    // checked.
    const QJsonValue id = document.object().value(u"id"_s);
    if (error.error != QJsonParseError::NoError || !document.isObject() || !id.isString() || id.toString().isEmpty())
        throw LLMError::badResponse(serviceName);
    const QJsonValue link = document.object().value(u"webViewLink"_s);
    if (link.isString())
        co_return CreatedDoc { id.toString(), link.toString() };
    // The id comes from the reply, so it must pass as one path segment before it is put in a link.
    // An id of abc gives a link ending in /document/d/abc/edit.
    const std::optional<QString> segment = Http::safePathSegment(id.toString());
    if (!segment)
        throw LLMError::badResponse(serviceName);
    co_return CreatedDoc { id.toString(),
        endpoints.docsWeb.toString(QUrl::StripTrailingSlash) + u"/document/d/"_s + *segment + u"/edit"_s };
}

} // namespace velmora::GoogleDocsWriter
