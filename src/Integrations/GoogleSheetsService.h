#pragma once

#include "Integrations/GoogleDocumentRequest.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// Reads the first sheet of a Google spreadsheet (columns A to Z, rows 1 to 1000) as its title
// and tab-separated rows.
namespace GoogleSheetsService {

// Through the Sheets API: the title and the values are fetched at once; a failure of either
// fails the read and cancels the other. Failures are LLMError values named "Google Sheets".
QCoro::Task<FetchedDocument> read(TaskContext context, QString spreadsheetID, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts = {});
// Through the public CSV export of a link-shared sheet, without a token; a sheet that is not
// shared by link fails with LLMError::http and a text that says how to share it.
QCoro::Task<FetchedDocument> readPublic(
    TaskContext context, QString spreadsheetID, QNetworkAccessManager &session, GoogleAPIHosts hosts = {});
// The rows of a CSV text: quoted fields may hold commas, line breaks and doubled quotes; a final
// line break adds no row.
QList<QStringList> csvRows(const QString &text);
// Each row's cells joined with a tab (a tab inside a cell becomes a blank), rows with "\n".
QString rowsText(const QList<QStringList> &rows);

} // namespace GoogleSheetsService

} // namespace velmora
