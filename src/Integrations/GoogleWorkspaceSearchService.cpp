/*
 * Searches a user's Drive for files matching a few words of a query and returns their text. The
 * query is reduced to terms, the terms and the usable services become one Drive filter, and a
 * single page of hits is requested. Hits are then read one after another: Google documents and
 * sheets through the session's reader, and the rest, or those whose reader failed, by download and
 * import. A failed listing fails the search, while a failed file is left out. Cancellation ends
 * the work at either stage.
 */
#include "Integrations/GoogleWorkspaceSearchService.h"

#include "Integrations/DownloadedFileImport.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/Credentials.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmora::GoogleWorkspaceSearchService {

namespace {

constexpr int requestTimeoutMs = 60'000;
constexpr int largestPage = 5;
constexpr qsizetype termLimit = 4;
constexpr qint64 largestDownloadBytes = 2 * 1024 * 1024;
const QString serviceName = u"Google Drive"_s;
const QString metadataScopePath = u"/auth/drive.metadata.readonly"_s;

// The order matters: entry 0 is taken as the docs type and entry 1 as the sheets type, both in the
// filter and when a reader is chosen. New types belong after them.
const QStringList readableMimeTypes {
    u"application/vnd.google-apps.document"_s,
    u"application/vnd.google-apps.spreadsheet"_s,
    u"application/pdf"_s,
    u"text/plain"_s,
    u"text/markdown"_s,
    u"text/csv"_s,
    u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s,
    u"application/rtf"_s,
    u"text/html"_s,
};

const QSet<QString> stopWords { u"about"_s, u"after"_s, u"before"_s, u"from"_s, u"have"_s, u"into"_s, u"meeting"_s,
    u"that"_s, u"their"_s, u"there"_s, u"these"_s, u"this"_s, u"what"_s, u"when"_s, u"where"_s, u"which"_s, u"with"_s,
    u"would"_s, u"your"_s };

struct FileHit
{
    QString id;
    QString name;
    QString mimeType;
};

FileHit decodeHit(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return FileHit { reader.string(u"id"_s), reader.string(u"name"_s), reader.string(u"mimeType"_s) };
}

QList<FileHit> decodePayload(const QByteArray &body)
{
    const json::Reader reader(json::parse(body), CodingOptions());
    return json::toList(reader.array(u"files"_s, decodeHit));
}

// The token travels only over https, or plain http to this machine.
std::optional<QNetworkRequest> credentialedRequest(QUrl url, const QString &accessToken)
{
    if (!Net::mayCarryCredentials(url))
        return std::nullopt;
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    // Redirects are not followed, so the Authorization header is not sent on to an address the
    // check above has not seen.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    return request;
}

QUrl filesURL(const QUrl &base, const QString &suffix = {})
{
    QUrl url = base;
    // Appends to the base's own path, so a base with a path prefix keeps it.
    url.setPath(url.path() + u"/drive/v3/files"_s + suffix);
    return url;
}

QString quoted(const QString &term)
{
    QString escaped = term;
    // Backslashes must be doubled before the quotes are escaped; otherwise the backslash added for
    // a quote would be doubled too. The term it's becomes 'it\'s'.
    escaped.replace(u"\\"_s, u"\\\\"_s);
    escaped.replace(u"'"_s, u"\\'"_s);
    return u"'"_s + escaped + u"'"_s;
}

QString utf8OrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// Gives nothing, without an error, when the file can't be used. It dereferences `session.network`
// unchecked and relies on the search having tested it.
QCoro::Task<std::optional<FetchedDocument>> downloadPlainText(
    TaskContext context, FileHit hit, QString accessToken, Session session)
{
    const std::optional<QString> segment = Http::safePathSegment(hit.id);
    if (!segment || !session.importFile)
        co_return std::nullopt;
    QUrl url = filesURL(session.base, u"/"_s + *segment);
    url.setQuery(u"alt=media"_s);
    const std::optional<QNetworkRequest> request = credentialedRequest(url, accessToken);
    if (!request)
        co_return std::nullopt;
    const HttpReply reply = co_await Http::send(context, *session.network, *request, "GET");
    // A body of exactly 2 * 1024 * 1024 = 2,097,152 bytes is still accepted.
    if (!reply.isSuccess() || reply.body.size() > largestDownloadBytes)
        co_return std::nullopt;

    const QString text = co_await DownloadedFileImport::importText(context, reply.body, hit.name, session.importFile);
    const QString kept = FetchedDocument::cutText(text);
    // Tested after the cut, so a file whose kept part is all blank gives no document.
    if (text::isBlank(kept))
        co_return std::nullopt;
    co_return FetchedDocument { hit.name, kept };
}

} // namespace

ScopeTable appScopeTable()
{
    ScopeTable scopes;
    for (const GoogleService service : GoogleService::allCases())
        scopes.insert(service, service.scopeURLs());
    return scopes;
}

bool isAvailable(const ScopeTable &scopes)
{
    for (const QStringList &urls : scopes)
        for (const QString &scope : urls)
            if (QUrl(scope).path() == metadataScopePath)
                return true;
    return false;
}

// "Meeting notes from Q3 budget" gives "notes" and "budget": "meeting" and "from" are stop words,
// and "q3" has only two characters.
QStringList searchTerms(const QString &query)
{
    static const QRegularExpression word(u"[\\p{L}\\p{N}]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QStringList terms;
    // The limit counts kept terms, so skipped and repeated words do not use it up.
    for (auto it = word.globalMatch(text::lowercased(query)); it.hasNext() && terms.size() < termLimit;) {
        const QString piece = it.next().captured();
        if (text::characterCount(piece) > 2 && !stopWords.contains(piece) && !terms.contains(piece))
            terms.append(piece);
    }
    return terms;
}

// Needs at least one term and one of docs, sheets or drive; otherwise a pair of brackets stays
// empty. Any one type and any one term is enough for a file to match.
QString expression(const QStringList &terms, const QSet<GoogleService> &services)
{
    QStringList types;
    const auto typeClause = [](const QString &type) -> QString { return u"mimeType = '"_s + type + u"'"_s; };
    // The drive list already holds the docs and sheets types, so those are added singly only
    // without it.
    if (services.contains(GoogleService::drive)) {
        for (const QString &type : readableMimeTypes)
            types.append(typeClause(type));
    } else {
        if (services.contains(GoogleService::docs))
            types.append(typeClause(readableMimeTypes[0]));
        if (services.contains(GoogleService::sheets))
            types.append(typeClause(readableMimeTypes[1]));
    }
    QStringList texts;
    for (const QString &term : terms)
        texts.append(u"fullText contains "_s + quoted(term));
    return u"trashed = false and ("_s + types.join(u" or "_s) + u") and ("_s + texts.join(u" or "_s) + u")"_s;
}

QCoro::Task<QList<FetchedDocument>> search(TaskContext context, QString query, QSet<GoogleService> services,
    QString accessToken, int maxResults, Session session, ScopeTable scopes)
{
    if (!isAvailable(scopes))
        co_return {};
    QSet<GoogleService> effective;
    // A service counts only when it was asked for and the scope table lists scopes for it.
    for (const GoogleService service : { GoogleService::docs, GoogleService::sheets, GoogleService::drive })
        if (services.contains(service) && !scopes.value(service).isEmpty())
            effective.insert(service);
    const QStringList terms = searchTerms(query);
    if (effective.isEmpty() || terms.isEmpty())
        co_return {};

    QUrl url = filesURL(session.base);
    QUrlQuery items;
    const auto add = [&items](const QString &key, const QString &value) {
        // Keys and values are percent-encoded beforehand because QUrlQuery leaves some characters,
        // such as "+", as they are.
        items.addQueryItem(
            QString::fromLatin1(QUrl::toPercentEncoding(key)), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(u"q"_s, expression(terms, effective));
    // A request for 0 results asks for 1, and one for 50 asks for 5.
    add(u"pageSize"_s, QString::number(std::clamp(maxResults, 1, largestPage)));
    add(u"orderBy"_s, u"modifiedTime desc"_s);
    add(u"fields"_s, u"files(id,name,mimeType)"_s);
    url.setQuery(items.query(QUrl::FullyEncoded), QUrl::StrictMode);
    const std::optional<QNetworkRequest> request = credentialedRequest(url, accessToken);
    if (!request || !session.network)
        throw LLMError::badResponse(serviceName);
    const HttpReply reply = co_await Http::send(context, *session.network, *request, "GET");
    if (reply.status && !reply.isSuccess())
        throw LLMError::http(serviceName, *reply.status, utf8OrEmpty(reply.body));
    const QList<FileHit> hits = decodePayload(reply.body);

    QList<FetchedDocument> documents;
    for (const FileHit &hit : hits) {
        std::optional<GoogleService> reader;
        if (hit.mimeType == readableMimeTypes[0])
            reader = GoogleService::docs;
        else if (hit.mimeType == readableMimeTypes[1])
            reader = GoogleService::sheets;
        if (reader && session.readDocument) {
            try {
                documents.append(co_await session.readDocument(
                    context, GoogleLinkedDocumentReference { *reader, hit.id }, accessToken));
                // A document that was read skips the download; any failure but cancellation falls
                // through to it.
                continue;
            } catch (const CancellationError &) {
                throw;
            } catch (...) { }
        }
        // Without drive in effect, a hit its reader could not deliver is dropped here.
        if (!effective.contains(GoogleService::drive))
            continue;
        try {
            if (std::optional<FetchedDocument> downloaded
                = co_await downloadPlainText(context, hit, accessToken, session))
                documents.append(*downloaded);
        } catch (const CancellationError &) {
            throw;
        } catch (...) { }
    }
    co_return documents;
}

} // namespace velmora::GoogleWorkspaceSearchService
