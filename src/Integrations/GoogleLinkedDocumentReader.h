#pragma once

#include "Integrations/GoogleDocumentRequest.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/GoogleLinkedDocumentReference.h"
#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// The store's reader of one linked Google document: docs, sheets, slides and forms go to their
// readers; calendar and drive references fail as an unsupported URL.
namespace GoogleLinkedDocumentReader {

QCoro::Task<FetchedDocument> read(TaskContext context, GoogleLinkedDocumentReference reference, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts = {});

} // namespace GoogleLinkedDocumentReader

} // namespace velmora
