#pragma once

#include "Integrations/GoogleDocumentRequest.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Platform/Async/TaskContext.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// Reads one Google Doc as its title and plain text.
namespace GoogleDocsService {

// Failures are LLMError values named "Google Docs"; transport errors and cancellation pass through.
QCoro::Task<FetchedDocument> read(TaskContext context, QString documentID, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts = {});
// The title ("Google Doc" without one) and the text runs of the body's paragraphs, trimmed.
FetchedDocument parse(const QJsonObject &reply);

} // namespace GoogleDocsService

} // namespace velmora
