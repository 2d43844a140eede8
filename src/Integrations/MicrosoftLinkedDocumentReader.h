#pragma once

#include "Integrations/DownloadedFileImport.h"
#include "Integrations/MicrosoftGraphService.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/MicrosoftLinkedDocumentReference.h"
#include "Platform/Async/TaskContext.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// The store's reader of one linked Microsoft document: files, OneNote pages and mail messages go
// to their Graph reads; every other service fails as an unsupported URL.
namespace MicrosoftLinkedDocumentReader {

QCoro::Task<FetchedDocument> read(TaskContext context, MicrosoftLinkedDocumentReference reference, QString accessToken,
    QNetworkAccessManager &session, QUrl host = MicrosoftGraphService::defaultHost(),
    DownloadedFileImport::Importer importFile = {});

} // namespace MicrosoftLinkedDocumentReader

} // namespace velmora
