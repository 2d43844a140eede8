/*
 * Picks the Graph read that fits the service of a reference and returns its document, keeping no
 * state of its own.
 */
#include "Integrations/MicrosoftLinkedDocumentReader.h"

#include "Net/DomainError.h"

#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace velmora::MicrosoftLinkedDocumentReader {

QCoro::Task<FetchedDocument> read(TaskContext context, MicrosoftLinkedDocumentReference reference, QString accessToken,
    QNetworkAccessManager &session, QUrl host, DownloadedFileImport::Importer importFile)
{
    switch (reference.service.value) {
    case MicrosoftService::files:
        // Only this read needs the importer. With the default empty one it fails before a request
        // is sent.
        co_return co_await MicrosoftGraphService::driveItemDocument(
            context, reference.value, accessToken, session, std::move(importFile), host);
    case MicrosoftService::oneNote:
        co_return co_await MicrosoftGraphService::oneNotePageDocument(
            context, reference.value, accessToken, session, host);
    case MicrosoftService::mail:
        co_return co_await MicrosoftGraphService::mailMessageDocument(
            context, reference.value, accessToken, session, host);
    // The services without a reader are listed by name instead of under a default, so a compiler
    // that checks switches can point out a newly added one.
    case MicrosoftService::calendar:
    case MicrosoftService::teamsChat:
    case MicrosoftService::teamsTranscripts:
    case MicrosoftService::sharePoint:
    case MicrosoftService::tasks:
        break;
    }
    // Reached without any request, so the token stays unused.
    throw URLTransportError(QNetworkReply::ProtocolUnknownError, u"unsupported URL"_s);
}

} // namespace velmora::MicrosoftLinkedDocumentReader
