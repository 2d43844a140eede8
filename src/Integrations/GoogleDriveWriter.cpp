/*
 * Creates spreadsheets and moves files to the Drive trash, each with one authorized JSON request.
 * Both operations take their request from jsonRequest(), which refuses an address unfit for the
 * token, and pass the reply to check(), which turns a refused status into a WriteError. Creation
 * goes through post(), which also decodes the reply, because it needs the new file's id. Trashing
 * needs only the status.
 */
#include "Integrations/GoogleDriveWriter.h"

#include "Net/HttpExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora {

// The status means something only for Kind::http; the other factories pass 0.
GoogleDriveWriteError::GoogleDriveWriteError(Kind kind, int status, QString message)
    : Error(std::move(message))
    , m_kind(kind)
    , m_status(status)
{ }

GoogleDriveWriteError GoogleDriveWriteError::http(int status, const QString &message)
{
    // The message can be text from the server, so it is bounded before it is shown. Status 403
    // with "denied" reads "Google returned 403: denied".
    return GoogleDriveWriteError(
        Kind::http, status, u"Google returned "_s + QString::number(status) + u": "_s + Http::boundedMessage(message));
}

GoogleDriveWriteError GoogleDriveWriteError::malformedResponse()
{
    return GoogleDriveWriteError(Kind::malformedResponse, 0, u"Google's response could not be read."_s);
}

GoogleDriveWriteError GoogleDriveWriteError::notOurFile()
{
    return GoogleDriveWriteError(Kind::notOurFile, 0, u"Brindove can only change files it created."_s);
}

namespace GoogleDriveWriter {

namespace {

// Callers build the request as an argument of Http::send, so a throw here happens before anything
// is sent.
QNetworkRequest jsonRequest(const QUrl &url, const QString &accessToken)
{
    // The bearer token goes only to https (or a loopback peer): credentialed() refuses the rest.
    if (!url.isValid())
        throw Error(u"Google can only be reached over https."_s);
    QNetworkRequest request(url);
    request.setTransferTimeout(60'000);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // The token must not follow a redirect to another host. The 3xx comes back as the reply, and
    // check() throws it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// A reply without a status passes here, so post() still has to validate the body itself.
void check(const HttpReply &reply)
{
    if (!reply.status || reply.isSuccess())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    // Missing members read as empty objects, so an error body of another shape, or one that is not
    // JSON, ends in "request failed". {"error":{"message":"denied"}} gives "denied".
    const QJsonValue message = document.object().value(u"error"_s).toObject().value(u"message"_s);
    throw WriteError::http(*reply.status, message.isString() ? message.toString() : u"request failed"_s);
}

// The arguments are held by value because the coroutine suspends while sending. The session is a
// reference and must outlive the wait.
QCoro::Task<QJsonObject> post(
    TaskContext context, QUrl url, QJsonObject body, QString accessToken, QNetworkAccessManager &session)
{
    const HttpReply reply = co_await Http::send(
        context, session, jsonRequest(url, accessToken), "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
    check(reply);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw WriteError::malformedResponse();
    co_return document.object();
}

// stringValue stores the text as typed: a cell "=1+1" stays those four characters and does not
// become a formula. Rows may differ in length, and an empty list gives a row without values.
QJsonObject rowData(const QStringList &cells)
{
    QJsonArray values;
    for (const QString &cell : cells)
        values.append(QJsonObject { { u"userEnteredValue"_s, QJsonObject { { u"stringValue"_s, cell } } } });
    return QJsonObject { { u"values"_s, values } };
}

} // namespace

QCoro::Task<CreatedFile> createSpreadsheet(TaskContext context, QString title, GoogleFileExportTable table,
    QString accessToken, QNetworkAccessManager &session, GoogleEndpoints endpoints)
{
    // The header takes sheet row 0, so table row 0 lands in sheet row 1. A table without rows
    // still yields a sheet with its header.
    QJsonArray rows { rowData(table.header) };
    for (const QStringList &row : std::as_const(table.rows))
        rows.append(rowData(row));
    // The grid starts at the top left cell and nests as one data block of one sheet, so the
    // spreadsheet arrives filled in the request that creates it.
    const QJsonObject grid { { u"startRow"_s, 0 }, { u"startColumn"_s, 0 }, { u"rowData"_s, rows } };
    const QJsonObject body { { u"properties"_s, QJsonObject { { u"title"_s, title } } },
        { u"sheets"_s, QJsonArray { QJsonObject { { u"data"_s, QJsonArray { grid } } } } } };
    const QJsonObject reply = co_await post(
        context, GoogleEndpoints::credentialed(endpoints.sheetsAPI, u"/v4/spreadsheets"_s), body, accessToken, session);
    const QJsonValue id = reply.value(u"spreadsheetId"_s);
    if (!id.isString())
        throw WriteError::malformedResponse();
    const QJsonValue link = reply.value(u"spreadsheetUrl"_s);
    if (link.isString())
        co_return CreatedFile { id.toString(), link.toString() };
    // Without a link in the reply, the id must be a single path segment before it can form one:
    // abc gives a link ending in /spreadsheets/d/abc.
    const std::optional<QString> segment = Http::safePathSegment(id.toString());
    if (!segment)
        throw WriteError::malformedResponse();
    co_return CreatedFile { id.toString(),
        endpoints.docsWeb.toString(QUrl::StripTrailingSlash) + u"/spreadsheets/d/"_s + *segment };
}

QCoro::Task<void> trashFile(TaskContext context, QString fileID, bool createdByUs, QString accessToken,
    QNetworkAccessManager &session, GoogleEndpoints endpoints)
{
    // Created spreadsheets have ids of URL-safe characters only; anything else is not ours.
    const std::optional<QString> segment = Http::safePathSegment(fileID);
    // createdByUs is the caller's word; nothing here asks Drive who made the file. The segment
    // must be present before it is dereferenced for the address below.
    if (!createdByUs || !segment)
        throw WriteError::notOurFile();
    const QUrl url = GoogleEndpoints::credentialed(endpoints.driveAPI, u"/drive/v3/files/"_s + *segment);
    // The PATCH sets only the trashed flag and leaves the file's other metadata alone. The file
    // goes to the trash instead of being deleted, so the user can still restore it from there.
    const HttpReply reply = co_await Http::send(context, session, jsonRequest(url, accessToken), "PATCH",
        QJsonDocument(QJsonObject { { u"trashed"_s, true } }).toJson(QJsonDocument::Compact));
    check(reply);
}

} // namespace GoogleDriveWriter

} // namespace velmora
