/*
 * Fetches a presentation as JSON and flattens it to labelled plain text. The request part only
 * checks the address, sends the token and hands the decoded object on; the parsing part needs no
 * network and can run on any such object. Text is gathered from the inside out: runs into shapes
 * and table cells, those into slides, and slides into the document.
 */
#include "GoogleSlidesService.h"

#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::GoogleSlidesService {

namespace {

// The "content" of each text run of a text object, in order.
QString slidesContent(const QJsonObject &textObject)
{
    QString content;
    for (const QJsonValue &element : textObject.value(u"textElements"_s).toArray()) {
        const QJsonValue run = element.toObject().value(u"textRun"_s);
        // Elements without a textRun object add nothing to the text.
        if (!run.isObject())
            continue;
        if (const auto text = GoogleDocumentRequest::string(run.toObject(), u"content"_s))
            content += *text;
    }
    return content;
}

// A page element's shape text, then its table's cells row by row.
QString slidesTextRuns(const QJsonObject &element)
{
    QString runs;
    const QJsonValue shapeText = element.value(u"shape"_s).toObject().value(u"text"_s);
    // Runs are joined without a separator, here and between elements, so line breaks come only
    // from the content itself.
    if (shapeText.isObject())
        runs += slidesContent(shapeText.toObject());
    const QJsonValue table = element.value(u"table"_s);
    if (table.isObject()) {
        for (const QJsonValue &row : table.toObject().value(u"tableRows"_s).toArray()) {
            for (const QJsonValue &cell : row.toObject().value(u"tableCells"_s).toArray()) {
                const QJsonValue cellText = cell.toObject().value(u"text"_s);
                if (cellText.isObject())
                    runs += slidesContent(cellText.toObject());
            }
        }
    }
    return runs;
}

} // namespace

QCoro::Task<FetchedDocument> read(TaskContext context, QString presentationID, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts)
{
    const QString service = u"Google Slides"_s;
    const std::optional<QUrl> url
        = GoogleDocumentRequest::address(hosts.slides, u"/v1/presentations/"_s, presentationID);
    // Checked before the request, so an id that gives no address fails without network traffic.
    if (!url)
        throw LLMError::badResponse(service);
    const HttpReply reply = co_await GoogleDocumentRequest::get(context, session, *url, accessToken, service);
    co_return parse(GoogleDocumentRequest::object(reply, service));
}

FetchedDocument parse(const QJsonObject &reply)
{
    FetchedDocument document;
    document.title = GoogleDocumentRequest::string(reply, u"title"_s).value_or(u"Google Slides"_s);
    QStringList blocks;
    int number = 0;
    for (const QJsonValue &slide : reply.value(u"slides"_s).toArray()) {
        ++number; // every slide counts, also one without text
        QString runs;
        for (const QJsonValue &element : slide.toObject().value(u"pageElements"_s).toArray())
            runs += slidesTextRuns(element.toObject());
        // Trimming comes before the empty test, so a slide holding only line breaks gets no block.
        // With text on slides 1 and 3 only, the labels are "Slide 1" and "Slide 3".
        const QString text = text::trimmed(runs);
        if (!text.isEmpty())
            blocks.append(u"Slide "_s + QString::number(number) + u"\n"_s + text);
    }
    // The cut comes after joining, so the labels count towards the limit as well.
    document.text = FetchedDocument::cutText(text::trimmed(blocks.join(u"\n\n"_s)));
    return document;
}

} // namespace velmora::GoogleSlidesService
