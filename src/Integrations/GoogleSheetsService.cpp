/*
 * Turns a spreadsheet into tab-separated text by one of two routes. With a token, the title and
 * the cell values are requested side by side and joined into one document. Without one, the CSV
 * export is downloaded and parsed. Both routes end in the same row formatting and the same length
 * cut, so their text has one form.
 */
#include "GoogleSheetsService.h"

#include "Models/Integrations/CsvText.h"
#include "Net/LLMError.h"
#include "Platform/Async/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace velmora::GoogleSheetsService {

namespace {

const QString sheetsServiceName = u"Google Sheets"_s;
const QString sheetsFallbackTitle = u"Google Sheet"_s;
// The first sheet, columns A to Z, rows 1 to 1000; nothing outside it is read.
const QString sheetsRange = u"A1:Z1000"_s;

// A missing address or a body without a usable title gives the fallback title, not an error. A
// body that is no JSON parses to an empty document and ends there too.
QCoro::Task<QString> sheetsFetchTitle(
    TaskContext context, QNetworkAccessManager &session, QString spreadsheetID, QString accessToken, QString base)
{
    QUrlQuery query;
    query.addQueryItem(u"fields"_s, u"properties.title"_s);
    const std::optional<QUrl> url
        = GoogleDocumentRequest::address(base, u"/v4/spreadsheets/"_s, spreadsheetID, QString(), query);
    if (!url)
        co_return sheetsFallbackTitle;
    const HttpReply reply = co_await GoogleDocumentRequest::get(context, session, *url, accessToken, sheetsServiceName);
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonValue title = document.object().value(u"properties"_s).toObject().value(u"title"_s);
    co_return title.isString() ? title.toString() : sheetsFallbackTitle;
}

// Renders 42.0 as "42", 2.5 as "2.5" and a boolean as "true" or "false". Anything else, such as
// null, becomes an empty text, so the cells after it keep their columns.
QString sheetsCellText(const QJsonValue &cell)
{
    if (cell.isString())
        return cell.toString();
    if (cell.isDouble()) {
        const double value = cell.toDouble();
        // Whole numbers without a fraction; others in their shortest exact form.
        if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15)
            return QString::number(qint64(value));
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
    }
    if (cell.isBool())
        return cell.toBool() ? u"true"_s : u"false"_s;
    return QString();
}

QCoro::Task<QList<QStringList>> sheetsFetchValues(
    TaskContext context, QNetworkAccessManager &session, QString spreadsheetID, QString accessToken, QString base)
{
    const std::optional<QUrl> url
        = GoogleDocumentRequest::address(base, u"/v4/spreadsheets/"_s, spreadsheetID, u"/values/"_s + sheetsRange);
    if (!url)
        throw LLMError::badResponse(sheetsServiceName);
    const HttpReply reply = co_await GoogleDocumentRequest::get(context, session, *url, accessToken, sheetsServiceName);
    QList<QStringList> rows;
    // An empty range has no "values"; rows that are not lists of cells are no sheet.
    const QJsonValue values = GoogleDocumentRequest::object(reply, sheetsServiceName).value(u"values"_s);
    // Only an absent "values" counts as an empty sheet; a present one of another type, even null,
    // is an error.
    if (!values.isUndefined() && !values.isArray())
        throw LLMError::badResponse(sheetsServiceName);
    for (const QJsonValue &row : values.toArray()) {
        if (!row.isArray())
            throw LLMError::badResponse(sheetsServiceName);
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells.append(sheetsCellText(cell));
        rows.append(cells);
    }
    co_return rows;
}

} // namespace

QCoro::Task<FetchedDocument> read(TaskContext context, QString spreadsheetID, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts)
{
    // Both requests share this child context, so the one cancel below reaches the values request
    // without being called on the caller's context.
    const TaskContext both = context.child();
    // Both requests start here; the title is awaited first.
    QCoro::Task<QString> title = sheetsFetchTitle(both, session, spreadsheetID, accessToken, hosts.sheets);
    QCoro::Task<QList<QStringList>> values = sheetsFetchValues(both, session, spreadsheetID, accessToken, hosts.sheets);
    std::exception_ptr failure;
    QString fetchedTitle;
    try {
        fetchedTitle = co_await std::move(title);
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is stored and dealt
        // with after it.
        failure = std::current_exception();
    }
    if (failure) {
        both.cancel();
        try {
            // The cancelled request is awaited to its end before leaving. Its own error is
            // dropped, so the title's failure is the one reported.
            co_await std::move(values);
        } catch (...) { }
        std::rethrow_exception(failure);
    }
    const QList<QStringList> rows = co_await std::move(values);
    co_return FetchedDocument { fetchedTitle, FetchedDocument::cutText(rowsText(rows)) };
}

QCoro::Task<FetchedDocument> readPublic(
    TaskContext context, QString spreadsheetID, QNetworkAccessManager &session, GoogleAPIHosts hosts)
{
    QUrlQuery query;
    query.addQueryItem(u"format"_s, u"csv"_s);
    const std::optional<QUrl> url
        = GoogleDocumentRequest::address(hosts.docsWeb, u"/spreadsheets/d/"_s, spreadsheetID, u"/export"_s, query);
    if (!url)
        throw LLMError::badResponse(sheetsServiceName);
    QNetworkRequest request(*url);
    request.setTransferTimeout(60'000);
    const HttpReply reply = co_await Http::send(context, session, request, "GET");
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The bytes are converted by this assignment to a QString, so hasError() has to be asked after
    // it.
    QString body = decoder.decode(reply.body);
    // Text that is not valid UTF-8 is emptied, which sends it into the failure below.
    if (decoder.hasError())
        body.clear();
    // A sheet that is not shared by link answers with a sign-in page.
    if (!reply.isSuccess() || body.isEmpty() || body.contains(u"<html"_s, Qt::CaseInsensitive))
        throw LLMError::http(sheetsServiceName, reply.status.value_or(502),
            u"This sheet isn't link-shared. Share it as 'Anyone with the link', or connect Google in Settings to "
            u"read private sheets."_s);
    // The CSV holds cells only, so the document gets the fixed title.
    co_return FetchedDocument { sheetsFallbackTitle, FetchedDocument::cutText(rowsText(csvRows(body))) };
}

QList<QStringList> csvRows(const QString &text)
{
    return CsvText::rows(text);
}

QString rowsText(const QList<QStringList> &rows)
{
    QStringList lines;
    lines.reserve(rows.size());
    // Each row is taken as a copy, because the replacement below edits the cells and the caller's
    // rows must stay as they are. Without it, a tab inside a cell would read as an extra column.
    for (QStringList cells : rows) {
        for (QString &cell : cells)
            cell.replace(u'\t', u' ');
        lines.append(cells.join(u'\t'));
    }
    return lines.join(u'\n');
}

} // namespace velmora::GoogleSheetsService
