#pragma once

#include "Integrations/DownloadedFileImport.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/GoogleLinkedDocumentReference.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

class QNetworkAccessManager;

namespace velmora {

// A full-text search of the user's Google Drive files for grounding: the words of a question
// become a Drive search, and each hit is read to plain text. It needs Google's read-only Drive
// metadata scope, which no requestable service asks for, so in the app it finds nothing and
// sends nothing. The access token goes only to an https base (plain http on a loopback host in
// tests) and never into a URL.
namespace GoogleWorkspaceSearchService {

// Reads one Docs or Sheets file by reference; throws when it cannot.
using DocumentReader
    = std::function<QCoro::Task<FetchedDocument>(TaskContext, GoogleLinkedDocumentReference, QString accessToken)>;
using FileImporter = DownloadedFileImport::Importer;

struct Session
{
    QNetworkAccessManager *network = nullptr;
    // Google's API host, where the Drive paths live.
    QUrl base = QUrl(QStringLiteral("https://www.googleapis.com"));
    DocumentReader readDocument;
    // None: downloaded files yield nothing.
    FileImporter importFile;
};

// The OAuth scope URLs of each service; the services with any are the requestable ones. The app's
// table is GoogleService::scopeURLs.
using ScopeTable = QHash<GoogleService, QStringList>;
ScopeTable appScopeTable();

// Whether the requestable services' scopes together hold the read-only Drive metadata scope.
bool isAvailable(const ScopeTable &scopes = appScopeTable());

// The question's first four distinct words of more than two characters, lower case, stop words
// left out.
QStringList searchTerms(const QString &query);
// The Drive search expression for the terms over the effective services (docs, sheets, drive).
QString expression(const QStringList &terms, const QSet<GoogleService> &services);

// At most `maxResults` (1 to 5) of the user's newest matching files, read to text, in Drive's
// order; a hit that cannot be read is left out. Nothing is sent (and the result is empty)
// unless the search is available with `scopes`, a requestable searchable service is asked for and the
// query has a term. Throws LLMError for a status outside 200-299 or an unusable base, the
// transport's error, DecodingError for a list answer that does not decode, or
// CancellationError.
QCoro::Task<QList<FetchedDocument>> search(TaskContext context, QString query, QSet<GoogleService> services,
    QString accessToken, int maxResults, Session session, ScopeTable scopes = appScopeTable());

} // namespace GoogleWorkspaceSearchService

} // namespace velmora
