#pragma once

#include "Integrations/DownloadedFileImport.h"
#include "Integrations/GoogleDocumentRequest.h"
#include "Models/Integrations/CalendarAgenda.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <utility>

class QNetworkAccessManager;

namespace velmora {

// Reads of Microsoft 365 documents through the Graph REST API (v1.0): a OneDrive or SharePoint
// file by its share link, a OneNote page and an Outlook mail message by id. Each takes a Graph
// access token, which goes only to an https host (plain http on a loopback host in tests) and
// follows no redirect. Failures are LLMError values named "OneDrive", "OneNote" or "Outlook
// Mail"; transport errors and cancellation pass through.
namespace MicrosoftGraphService {

// Microsoft Graph's host.
QUrl defaultHost();

// One GET of `host` + `pathAndQuery` with the token and `headers`; the body of a 2xx reply. An
// unusable host throws LLMError::badResponse(service), a status outside 200-299 LLMError::http.
QCoro::Task<QByteArray> getData(TaskContext context, QUrl host, QString pathAndQuery, QString accessToken,
    QNetworkAccessManager &session, QString service, QList<std::pair<QByteArray, QByteArray>> headers = {},
    GoogleDocumentRequest::Redirect redirect = GoogleDocumentRequest::Redirect::refuse);

// HTML to plain text: scripts and styles dropped, line and cell ends kept as line feeds and
// tabs, tags dropped, the common entities decoded, at most one blank line in a row, trimmed.
QString plainText(const QString &html);

// The shares endpoint's id of a sharing link: "u!" and the unpadded base64url of the trimmed
// link.
QString shareID(const QString &shareURL);

// The shared file, downloaded and turned into text by `importFile`; refused above 2 MiB, by its
// reported size before the download and by its bytes after it. Graph answers the content with a
// redirect to a pre-authenticated address, which is followed without the token. Without an
// importer nothing is sent and the read fails.
QCoro::Task<FetchedDocument> driveItemDocument(TaskContext context, QString shareURL, QString accessToken,
    QNetworkAccessManager &session, DownloadedFileImport::Importer importFile, QUrl host = defaultHost());
// The page's title and its content as plain text.
QCoro::Task<FetchedDocument> oneNotePageDocument(TaskContext context, QString pageID, QString accessToken,
    QNetworkAccessManager &session, QUrl host = defaultHost());
// The message's subject, and its sender and time of receipt above its plain-text body.
QCoro::Task<FetchedDocument> mailMessageDocument(TaskContext context, QString messageID, QString accessToken,
    QNetworkAccessManager &session, QUrl host = defaultHost());

// The Outlook calendar's events from `now` to `horizon` seconds ahead, one per occurrence, in
// start order, at most `maxResults` (1...999); cancelled and all-day events are left out. Fails
// as "Outlook Calendar" (http for a status outside 200-299, badResponse for an answer that is no
// event list).
QCoro::Task<QList<UpcomingMeeting>> upcomingEvents(TaskContext context, QString accessToken, double horizon,
    int maxResults, QNetworkAccessManager &session, QUrl host = defaultHost(),
    QDateTime now = QDateTime::currentDateTimeUtc());
// The timed, not cancelled events of a calendar view answer given in UTC.
QList<UpcomingMeeting> parseCalendarView(const QByteArray &body);

// The Outlook meeting of the coming hour (one under way included): the first event in start order
// that is not cancelled and whose id is not in `excluding`, as an agenda in the form the Google
// calendar gives ("Event: ", the description after "Agenda:", the attendees). Fails as "Outlook
// Calendar" like upcomingEvents, and with CalendarError::noEvent when no event qualifies.
QCoro::Task<CalendarAgenda> currentAgenda(TaskContext context, QString accessToken, QSet<QString> excluding,
    QNetworkAccessManager &session, QUrl host = defaultHost(), QDateTime now = QDateTime::currentDateTimeUtc());
// The agenda of the first qualifying event of a calendar view answer.
CalendarAgenda parseCurrentAgenda(const QByteArray &body, const QSet<QString> &excluding);

} // namespace MicrosoftGraphService

} // namespace velmora
