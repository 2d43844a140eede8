/*
 * Fetches one document with a single authorized GET and flattens its JSON into a title and plain
 * text. read() builds the address, waits for the reply and hands the decoded object to parse(),
 * which does no I/O and can run on any reply object. Refused ids, refused statuses and unreadable
 * bodies throw before parse() runs; parse() itself falls back to defaults.
 */
#include "GoogleDocsService.h"

#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velmora::GoogleDocsService {

QCoro::Task<FetchedDocument> read(
    TaskContext context, QString documentID, QString accessToken, QNetworkAccessManager &session, GoogleAPIHosts hosts)
{
    const QString service = u"Google Docs"_s;
    const std::optional<QUrl> url = GoogleDocumentRequest::address(hosts.docs, u"/v1/documents/"_s, documentID);
    if (!url)
        throw LLMError::badResponse(service);
    const HttpReply reply = co_await GoogleDocumentRequest::get(context, session, *url, accessToken, service);
    co_return parse(GoogleDocumentRequest::object(reply, service));
}

FetchedDocument parse(const QJsonObject &reply)
{
    FetchedDocument document;
    document.title = GoogleDocumentRequest::string(reply, u"title"_s).value_or(u"Google Doc"_s);
    QString text;
    // Runs carry their own line breaks; tables, section breaks and tables of contents add nothing.
    for (const QJsonValue &element : reply.value(u"body"_s).toObject().value(u"content"_s).toArray()) {
        const QJsonValue paragraph = element.toObject().value(u"paragraph"_s);
        if (!paragraph.isObject())
            continue;
        for (const QJsonValue &part : paragraph.toObject().value(u"elements"_s).toArray()) {
            const QJsonValue run = part.toObject().value(u"textRun"_s);
            if (!run.isObject())
                continue;
            // Runs are joined with nothing between them, so "Hel" and "lo\n" become "Hello\n". A
            // run without string content is skipped.
            if (const auto content = GoogleDocumentRequest::string(run.toObject(), u"content"_s))
                text += *content;
        }
    }
    // Trimming comes before cutText, so outer whitespace is gone before the text is measured.
    document.text = FetchedDocument::cutText(text::trimmed(text));
    return document;
}

} // namespace velmora::GoogleDocsService
