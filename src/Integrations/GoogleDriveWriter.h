#pragma once

#include "Integrations/GoogleEndpoints.h"
#include "Models/Integrations/GoogleFileExport.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// A file the app created in the user's Drive.
struct GoogleDriveCreatedFile
{
    QString id;
    QString url;

    friend bool operator==(const GoogleDriveCreatedFile &, const GoogleDriveCreatedFile &) = default;
};

class GoogleDriveWriteError final : public Error
{
public:
    enum class Kind { http, malformedResponse, notOurFile };

    static GoogleDriveWriteError http(int status, const QString &message);
    static GoogleDriveWriteError malformedResponse();
    static GoogleDriveWriteError notOurFile();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }

private:
    GoogleDriveWriteError(Kind kind, int status, QString message);

    Kind m_kind;
    int m_status;
};

// Creating a spreadsheet from an answer's table through the Sheets API, and moving a file the app
// created to the Drive trash (the undo). Main thread; the network waits suspend.
namespace GoogleDriveWriter {

using CreatedFile = GoogleDriveCreatedFile;
using WriteError = GoogleDriveWriteError;

// Every cell is written as text. Throws WriteError, the transport errors or CancellationError.
QCoro::Task<CreatedFile> createSpreadsheet(TaskContext context, QString title, GoogleFileExportTable table,
    QString accessToken, QNetworkAccessManager &session, GoogleEndpoints endpoints = GoogleEndpoints::google());
// Refuses with notOurFile, before any request, a file the app did not create or an empty id.
QCoro::Task<void> trashFile(TaskContext context, QString fileID, bool createdByUs, QString accessToken,
    QNetworkAccessManager &session, GoogleEndpoints endpoints = GoogleEndpoints::google());

} // namespace GoogleDriveWriter

} // namespace velmora
