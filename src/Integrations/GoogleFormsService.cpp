/*
 * Fetches a form and then its responses, and renders both as one plain text. The form request must
 * succeed, while the responses are an optional second section. The question ids collected from the
 * form label the answers, so the form has to be read before the responses are rendered. Both
 * requests go through one helper that checks the address, sends the token and decodes the JSON
 * object.
 */
#include "GoogleFormsService.h"

#include "Net/LLMError.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::GoogleFormsService {

namespace {

const QString formsServiceName = u"Google Forms"_s;
constexpr qsizetype formsShownResponses = 25;

QCoro::Task<QJsonObject> formsGet(
    TaskContext context, QNetworkAccessManager &session, std::optional<QUrl> url, QString accessToken)
{
    // Takes the optional address as built, so both callers share this check and no request is sent
    // without a URL.
    if (!url)
        throw LLMError::badResponse(formsServiceName);
    const HttpReply reply = co_await GoogleDocumentRequest::get(context, session, *url, accessToken, formsServiceName);
    co_return GoogleDocumentRequest::object(reply, formsServiceName);
}

} // namespace

QCoro::Task<FetchedDocument> read(
    TaskContext context, QString formID, QString accessToken, QNetworkAccessManager &session, GoogleAPIHosts hosts)
{
    const QJsonObject form = co_await formsGet(
        context, session, GoogleDocumentRequest::address(hosts.forms, u"/v1/forms/"_s, formID), accessToken);
    const QJsonObject info = form.value(u"info"_s).toObject();
    // Falls back in steps: the info's title, then its documentTitle, then a fixed name.
    const QString title
        = GoogleDocumentRequest::string(info, u"title"_s)
              .value_or(GoogleDocumentRequest::string(info, u"documentTitle"_s).value_or(u"Google Form"_s));

    QHash<QString, QString> titles;
    QStringList questions;
    for (const QJsonValue &value : form.value(u"items"_s).toArray()) {
        const QJsonObject item = value.toObject();
        const QString itemTitle = GoogleDocumentRequest::string(item, u"title"_s).value_or(QString());
        const QJsonObject question = item.value(u"questionItem"_s).toObject().value(u"question"_s).toObject();
        // Only items with a question id enter the map, but any item with a title is listed below,
        // also one that asks nothing.
        if (const auto id = GoogleDocumentRequest::string(question, u"questionId"_s))
            titles.insert(*id, itemTitle);
        if (!itemTitle.isEmpty())
            questions.append(u"• "_s + itemTitle);
    }
    QStringList sections;
    if (!questions.isEmpty())
        sections.append(u"Questions:\n"_s + questions.join(u'\n'));

    // Only the first page; the questions stand alone when the responses can't be read (for
    // example without the responses scope).
    std::optional<QJsonObject> responses;
    try {
        responses = co_await formsGet(context, session,
            GoogleDocumentRequest::address(hosts.forms, u"/v1/forms/"_s, formID, u"/responses"_s), accessToken);
    } catch (const CancellationError &) {
        throw;
    } catch (...) { }
    if (responses) {
        const QString rendered = renderResponses(*responses, titles);
        if (!rendered.isEmpty()) {
            // The total is the size of the page received: 40 responses in it give "Responses (25
            // of 40):", and 3 give "Responses (3 of 3):".
            const qsizetype total = responses->value(u"responses"_s).toArray().size();
            sections.append(u"Responses ("_s + QString::number(std::min(formsShownResponses, total)) + u" of "_s
                + QString::number(total) + u"):\n"_s + rendered);
        }
    }
    co_return FetchedDocument { title, text::trimmed(FetchedDocument::cutText(sections.join(u"\n\n"_s))) };
}

QString renderResponses(const QJsonObject &reply, const QHash<QString, QString> &titles)
{
    const QJsonValue list = reply.value(u"responses"_s);
    if (!list.isArray())
        return {};
    const QJsonArray responses = list.toArray();
    // One entry that is not an object drops the whole section, so no partial list is shown.
    if (!std::all_of(responses.begin(), responses.end(), [](const QJsonValue &value) { return value.isObject(); }))
        return {};
    QStringList blocks;
    const qsizetype shown = std::min(formsShownResponses, responses.size());
    for (qsizetype n = 0; n < shown; ++n) {
        const QJsonObject answers = responses.at(n).toObject().value(u"answers"_s).toObject();
        QStringList lines;
        // In the answers object's order; nothing is sorted.
        for (auto it = answers.begin(); it != answers.end(); ++it) {
            QStringList values;
            const QJsonArray texts
                = it.value().toObject().value(u"textAnswers"_s).toObject().value(u"answers"_s).toArray();
            for (const QJsonValue &answer : texts) {
                if (const auto text = GoogleDocumentRequest::string(answer.toObject(), u"value"_s))
                    values.append(*text);
            }
            // Several text answers to one question, such as ticked choices, share a line: "  -
            // Colours: red, blue".
            if (!values.isEmpty())
                lines.append(u"  - "_s + titles.value(it.key(), u"Question"_s) + u": "_s + values.join(u", "_s));
        }
        // The number is the position in the reply: if the second response has no text answer, the
        // blocks read "Response 1:" and "Response 3:".
        if (!lines.isEmpty())
            blocks.append(u"Response "_s + QString::number(n + 1) + u":\n"_s + lines.join(u'\n'));
    }
    return blocks.join(u'\n');
}

} // namespace velmora::GoogleFormsService
