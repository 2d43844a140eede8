/*
 * Sends one prompt to Gemini and gathers the streamed answer. streamChat() first moves to the main
 * executor when the session calls for it, then settles the key and the URL, posts the JSON body
 * and passes each payload through decodeEvent(). The event is applied to the answer and the delta
 * handler, and a finish reason then goes to throwUnlessComplete(), which returns only for STOP.
 * Failed requests and error objects surface as LLMError, answers that stop early as
 * IncompleteAnswerError.
 */
#include "AI/GeminiClient.h"

#include "AI/OpenAIClient.h"
#include "Models/AI/ImageMime.h"
#include "Net/Credentials.h"
#include "Net/EventStream.h"
#include "Net/IncompleteAnswerError.h"
#include "Net/LLMError.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString geminiName = u"Gemini"_s;

// Only STOP closes a whole answer; every other reason keeps what streamed as an incomplete one.
void throwUnlessComplete(const QString &named)
{
    using Reason = IncompleteAnswerError::Reason;
    if (named == u"STOP"_s)
        return;
    if (named == u"MAX_TOKENS"_s)
        throw IncompleteAnswerError(geminiName, Reason::length);
    static const QStringList filters { u"SAFETY"_s, u"RECITATION"_s, u"BLOCKLIST"_s, u"PROHIBITED_CONTENT"_s, u"SPII"_s,
        u"IMAGE_SAFETY"_s, u"IMAGE_PROHIBITED_CONTENT"_s, u"IMAGE_RECITATION"_s };
    if (filters.contains(named))
        throw IncompleteAnswerError(geminiName, Reason::filtered);
    if (named == u"LANGUAGE"_s)
        throw IncompleteAnswerError(geminiName, Reason::language);
    // The reason is shown as sent only when it reads as one of the API's names.
    static const QRegularExpression plainName(u"^[A-Z][A-Z0-9_]{0,63}$"_s);
    // Up to 64 characters qualify: "OTHER" is carried in the error, while an empty, lowercase or
    // spaced value falls through to Reason::cut without its text.
    if (plainName.match(named).hasMatch())
        throw IncompleteAnswerError(geminiName, Reason::stopped, named);
    throw IncompleteAnswerError(geminiName, Reason::cut);
}

} // namespace

GeminiClient::GeminiClient(
    QNetworkAccessManager &session, std::function<QString()> keyProvider, QUrl base, std::chrono::milliseconds timeout)
    : m_session(session)
    , m_keyProvider(std::move(keyProvider))
    , m_base(std::move(base))
    , m_timeout(timeout)
{ }

QUrl GeminiClient::defaultBase()
{
    return QUrl(u"https://generativelanguage.googleapis.com"_s);
}

std::optional<QUrl> GeminiClient::requestURL(const QString &model) const
{
    if (model.isEmpty())
        return std::nullopt;
    QByteArray root = m_base.toEncoded();
    // Trailing slashes go first, so a base ending in "/" does not put "//" in front of "v1beta".
    while (root.endsWith('/'))
        root.chop(1);
    // Percent-encoding covers "/" as well, so a model id "a/b" becomes "a%2Fb" and cannot add a
    // path segment. StrictMode rejects a malformed base instead of repairing it.
    const QUrl url = QUrl::fromEncoded(
        root + "/v1beta/models/" + QUrl::toPercentEncoding(model) + ":streamGenerateContent?alt=sse", QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QJsonObject GeminiClient::requestBody(
    const QString &system, const QString &user, const ImageList &images, int outputCap)
{
    // The text is always the first part; the images follow in the order given.
    QJsonArray parts { QJsonObject { { u"text"_s, user } } };
    for (const QByteArray &image : images) {
        parts.append(QJsonObject { { u"inlineData"_s,
            QJsonObject {
                { u"mimeType"_s, ImageMime::type(image) }, { u"data"_s, QString::fromLatin1(image.toBase64()) } } } });
    }
    return { { u"systemInstruction"_s,
                 QJsonObject { { u"parts"_s, QJsonArray { QJsonObject { { u"text"_s, system } } } } } },
        { u"contents"_s, QJsonArray { QJsonObject { { u"role"_s, u"user"_s }, { u"parts"_s, parts } } } },
        { u"generationConfig"_s, QJsonObject { { u"maxOutputTokens"_s, outputCap }, { u"temperature"_s, 0.7 } } } };
}

QCoro::Task<QString> GeminiClient::streamChat(TaskContext context, QString system, QString user, ImageList images,
    QString model, std::optional<int> maxOutputTokens, DeltaHandler onDelta) const
{
    // The lambda copies the arguments but holds the client by pointer, so the client must outlive
    // the returned task. The call made on the main executor runs this method again from the top.
    if (EventStream::mustHopTo(m_session)) {
        co_return co_await async::runOn(mainExecutor(), context, [=, this](TaskContext inner) {
            return streamChat(inner, system, user, images, model, maxOutputTokens, onDelta);
        });
    }
    // The provider is asked on each call, so a changed key counts from the next request. No
    // provider and an empty key end the same way, before anything is sent.
    const QString key = m_keyProvider ? m_keyProvider() : QString();
    if (key.isEmpty())
        throw LLMError::missingKey(geminiName);
    const std::optional<QUrl> url = requestURL(model);
    // Checked before the key is put in a header, so a URL that may not carry credentials never
    // gets a request built for it.
    if (!url || !Net::mayCarryCredentials(*url))
        throw LLMError::badResponse(geminiName);

    QNetworkRequest request(*url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("x-goog-api-key", key.toUtf8());
    EventStreamOptions options;
    options.inactivityTimeout = m_timeout;
    const QByteArray body = QJsonDocument(requestBody(system, user, images, directOutputCap(maxOutputTokens)))
                                .toJson(QJsonDocument::Compact);
    std::unique_ptr<EventStreamReply> reply
        = co_await EventStreamReply::open(context, m_session, request, "POST", body, options);
    if (!reply->status())
        throw LLMError::badResponse(geminiName);
    if (!reply->isSuccess()) {
        // The body of a failed request is read as text, not as events, so that the error can carry
        // what the server said.
        const QByteArray errorBody = co_await reply->readBodyLines(context);
        throw LLMError::http(geminiName, *reply->status(), QString::fromUtf8(errorBody));
    }

    QString answer;
    // The captures are references to locals and parameters of this coroutine; they hold because
    // readAnswer() is awaited here, before the frame ends.
    const auto onPayload = [&](QByteArrayView payload) {
        const ModelStreamEvent event = decodeEvent(payload);
        // The text is applied before the finish reason is judged. A closing chunk may carry both,
        // and its last piece must reach the answer and the handler even when the reason then
        // throws.
        const bool more = event.applyTo(answer, onDelta);
        if (event.finishReason)
            throwUnlessComplete(*event.finishReason);
        return more;
    };
    co_await reply->readAnswer(context, geminiName, onPayload);
    co_return answer;
}

ModelStreamEvent GeminiClient::decodeEvent(QByteArrayView payload)
{
    // A payload that is not a JSON object gives an empty event: no text, no end, and the stream
    // goes on.
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject())
        return {};
    const QJsonObject chunk = document.object();
    const QJsonValue error = chunk.value(u"error"_s);
    if (error.isObject()) {
        const QJsonObject details = error.toObject();
        // A missing or non-integer code counts as 502, and so does one outside 400 to 599: 429
        // stays 429, while 200 becomes 502.
        const int code = details.value(u"code"_s).toInt(502);
        // Only the message is kept, wrapped again as a small JSON object with an "error" field, so
        // the error receives a body of one shape.
        throw LLMError::http(geminiName, code >= 400 && code <= 599 ? code : 502,
            QString::fromUtf8(QJsonDocument(QJsonObject { { u"error"_s, details.value(u"message"_s) } })
                                  .toJson(QJsonDocument::Compact)));
    }
    const QJsonArray candidates = chunk.value(u"candidates"_s).toArray();
    if (candidates.isEmpty())
        return {};
    // Only the first candidate is read; requestBody() does not ask for more than one.
    const QJsonObject candidate = candidates.at(0).toObject();
    ModelStreamEvent event;
    // A chunk may split its text over several parts: "Hel" and "lo" join to "Hello". Parts without
    // a text string are skipped.
    for (const QJsonValue &part : candidate.value(u"content"_s).toObject().value(u"parts"_s).toArray()) {
        const QJsonValue text = part.toObject().value(u"text"_s);
        if (text.isString())
            event.piece += text.toString();
    }
    const QJsonValue reason = candidate.value(u"finishReason"_s);
    // The chunk with a finish reason closes the answer; streamChat keeps it as whole only for STOP.
    event.ends = reason.isString() && !reason.toString().isEmpty();
    if (event.ends)
        event.finishReason = reason.toString();
    return event;
}

} // namespace velmora
