/*
 * Picks the service reader that matches a reference and hands it the id, token, session and hosts.
 * The chosen reader's document and its errors pass through unchanged.
 */
#include "GoogleLinkedDocumentReader.h"

#include "Integrations/GoogleDocsService.h"
#include "Integrations/GoogleFormsService.h"
#include "Integrations/GoogleSheetsService.h"
#include "Integrations/GoogleSlidesService.h"
#include "Net/DomainError.h"

#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace velmora::GoogleLinkedDocumentReader {

// The arguments are taken by value because the coroutine may outlive the caller's own; `session`
// is a reference and must live until the task ends.
QCoro::Task<FetchedDocument> read(TaskContext context, GoogleLinkedDocumentReference reference, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts)
{
    switch (reference.service.value) {
    case GoogleService::docs:
        co_return co_await GoogleDocsService::read(context, reference.id, accessToken, session, hosts);
    case GoogleService::sheets:
        co_return co_await GoogleSheetsService::read(context, reference.id, accessToken, session, hosts);
    case GoogleService::slides:
        co_return co_await GoogleSlidesService::read(context, reference.id, accessToken, session, hosts);
    case GoogleService::forms:
        co_return co_await GoogleFormsService::read(context, reference.id, accessToken, session, hosts);
    case GoogleService::calendar:
    case GoogleService::drive:
        break;
    }
    // Reached by the two cases that break; being thrown inside a coroutine, the error comes out
    // when the task is awaited.
    throw URLTransportError(QNetworkReply::ProtocolUnknownError, u"unsupported URL"_s);
}

} // namespace velmora::GoogleLinkedDocumentReader
