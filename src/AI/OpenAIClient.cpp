/*
 * Sends one chat request and gathers the streamed reply into an answer. streamChat checks the key
 * and the endpoint, posts what requestBody builds, and passes each payload through decodeEvent,
 * whose events add text, carry the finish reason or close the stream. The finish reason is
 * remembered across payloads, because it is judged by throwUnlessComplete when the end marker
 * comes. The client keeps no state between calls.
 */
#include "AI/OpenAIClient.h"

#include "AI/StructuredReply.h"
#include "Models/AI/ImageMime.h"
#include "Net/Credentials.h"
#include "Net/DomainError.h"
#include "Net/EventStream.h"
#include "Net/IncompleteAnswerError.h"
#include "Net/LLMError.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora {

int directOutputCap(std::optional<int> maxOutputTokens)
{
    // Zero is a given value, not an absent one: it becomes 256, not 2048, and 20000 becomes 8000.
    return maxOutputTokens ? std::clamp(*maxOutputTokens, 256, 8000) : 2048;
}

OpenAIClient::OpenAIClient(QNetworkAccessManager &session, QString providerName, QUrl endpoint,
    std::function<QString()> keyProvider, std::chrono::milliseconds timeout)
    : m_session(session)
    , m_providerName(std::move(providerName))
    , m_endpoint(std::move(endpoint))
    , m_keyProvider(std::move(keyProvider))
    , m_timeout(timeout)
{ }

QByteArray OpenAIClient::requestBody(const QString &system, const QString &user, const ImageList &images,
    const QString &model, int outputCap, const QJsonObject &responseFormat)
{
    QJsonValue content = user;
    // Without images the content stays a plain string; with them it becomes a list of parts, the
    // text first and then each image inline as a data URL.
    if (!images.isEmpty()) {
        QJsonArray parts { QJsonObject { { u"type"_s, u"text"_s }, { u"text"_s, user } } };
        for (const QByteArray &image : images) {
            parts.append(QJsonObject { { u"type"_s, u"image_url"_s },
                { u"image_url"_s, QJsonObject { { u"url"_s, ImageMime::dataURL(image) } } } });
        }
        content = parts;
    }
    QJsonObject body { { u"model"_s, model }, { u"stream"_s, true },
        { u"messages"_s,
            QJsonArray { QJsonObject { { u"role"_s, u"system"_s }, { u"content"_s, system } },
                QJsonObject { { u"role"_s, u"user"_s }, { u"content"_s, content } } } } };
    // The names differ in which member carries the cap, and gpt-5 models get no temperature. The
    // match is on the start of the name, so "gpt-5-mini" comes here and "openai/gpt-5" takes the
    // other branch.
    if (model.startsWith(u"gpt-5"_s)) {
        body.insert(u"max_completion_tokens"_s, outputCap);
    } else {
        body.insert(u"max_tokens"_s, outputCap);
        body.insert(u"temperature"_s, 0.7);
    }
    if (!responseFormat.isEmpty())
        body.insert(u"response_format"_s, responseFormat);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<QString> OpenAIClient::streamChat(TaskContext context, QString system, QString user, ImageList images,
    QString model, std::optional<int> maxOutputTokens, DeltaHandler onDelta) const
{
    // The session is a Qt object tied to its thread, so the call starts over on the main executor.
    // The arguments are copied into the lambda, while the client is held by pointer and must
    // outlive the call.
    if (EventStream::mustHopTo(m_session)) {
        co_return co_await async::runOn(mainExecutor(), context, [=, this](TaskContext inner) {
            return streamChat(inner, system, user, images, model, maxOutputTokens, onDelta);
        });
    }
    // Asked for at each call, so a changed key counts from the next request. Both checks come
    // before anything is sent.
    const QString key = m_keyProvider ? m_keyProvider() : QString();
    if (key.isEmpty())
        throw LLMError::missingKey(m_providerName);
    // A key never travels in the clear to another machine.
    if (!Net::mayCarryCredentials(m_endpoint))
        throw LLMError::badResponse(m_providerName);

    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    EventStreamOptions options;
    options.inactivityTimeout = m_timeout;
    std::unique_ptr<EventStreamReply> reply = co_await EventStreamReply::open(context, m_session, request, "POST",
        requestBody(system, user, images, model, directOutputCap(maxOutputTokens), StructuredReply::toSend(context)),
        options);
    // No status means that no HTTP response came at all, which is told apart from a response with
    // an error status.
    if (!reply->status())
        throw DomainError(m_providerName, -1, u"Invalid response"_s);
    if (!reply->isSuccess()) {
        // The body is read before throwing, since it holds the server's explanation.
        const QByteArray body = co_await reply->readBodyLines(context);
        throw LLMError::http(m_providerName, *reply->status(), QString::fromUtf8(body));
    }

    QString answer;
    std::optional<QString> finishReason;
    // Payloads with "Hi", then finish reason "stop", then [DONE] leave "Hi" in the answer, keep
    // "stop", and judge it at the third. The lambda refers to locals of this coroutine, so it must
    // not outlive the await below.
    const auto onPayload = [&](QByteArrayView payload) {
        const ModelStreamEvent event = decodeEvent(payload, m_providerName);
        if (event.finishReason)
            finishReason = event.finishReason;
        // Judged before the event is applied, so a cut-off answer throws instead of returning as a
        // whole one, though its pieces have already gone to onDelta.
        if (event.ends)
            throwUnlessComplete(finishReason, m_providerName);
        return event.applyTo(answer, onDelta);
    };
    co_await reply->readAnswer(context, m_providerName, onPayload);
    co_return answer;
}

ModelStreamEvent OpenAIClient::decodeEvent(QByteArrayView payload, const QString &providerName)
{
    if (payload == EventStream::doneMarker)
        return { .ends = true };
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    // A payload that is not a JSON object gives an empty event, and the stream goes on.
    if (!document.isObject())
        return {};
    const QJsonObject chunk = document.object();
    // Compatible servers report a failure mid-answer as an error object instead of a chunk.
    const QJsonValue error = chunk.value(u"error"_s);
    // Both a string and an object count as an error; a null "error" member does not. The HTTP
    // status was already a success, so the failure is reported as 502.
    if (error.isObject() || error.isString()) {
        const QString message = error.isString() ? error.toString() : error.toObject().value(u"message"_s).toString();
        throw LLMError::http(providerName, 502, message);
    }
    // A chunk with no choices, such as one that only reports usage, adds nothing.
    const QJsonArray choices = chunk.value(u"choices"_s).toArray();
    if (choices.isEmpty())
        return {};
    const QJsonObject choice = choices.at(0).toObject();
    ModelStreamEvent event;
    // The reason is null in chunks before the last; leaving it unset keeps a null from wiping out
    // a reason already seen.
    if (const QJsonValue reason = choice.value(u"finish_reason"_s); reason.isString())
        event.finishReason = reason.toString();
    if (const QJsonValue content = choice.value(u"delta"_s).toObject().value(u"content"_s); content.isString())
        event.piece = content.toString();
    return event;
}

void OpenAIClient::throwUnlessComplete(const std::optional<QString> &finishReason, const QString &providerName)
{
    if (const auto incomplete = IncompleteAnswerError::fromFinishReason(finishReason.value_or(QString())))
        throw IncompleteAnswerError(providerName, *incomplete);
}

} // namespace velmora
