/*
 * Builds one Messages request, sends it over the shared network session and folds the event stream
 * back into a single string. streamChat drives the work: it moves to the session's thread if
 * needed, refuses to go on without a key, posts the result of requestBody, then passes each
 * payload to decodeEvent and to the token count parser. Failures leave as exceptions, so a
 * returned string means the stream was read to its end. Calls share the stored token counts, which
 * a mutex guards.
 */
#include "AI/AnthropicClient.h"

#include "AI/OpenAIClient.h"
#include "Models/AI/ImageMime.h"
#include "Net/Credentials.h"
#include "Net/EventStream.h"
#include "Net/IncompleteAnswerError.h"
#include "Net/LLMError.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
const QString anthropicName = u"Anthropic"_s;
} // namespace

// The session is held by reference, so it must outlive this client and any call still running.
AnthropicClient::AnthropicClient(QNetworkAccessManager &session, std::function<QString()> keyProvider, QUrl endpoint,
    std::chrono::milliseconds timeout)
    : m_session(session)
    , m_keyProvider(std::move(keyProvider))
    , m_endpoint(std::move(endpoint))
    , m_timeout(timeout)
{ }

QUrl AnthropicClient::defaultEndpoint()
{
    return QUrl(u"https://api.anthropic.com/v1/messages"_s);
}

// Returns zero-state counts until a call has completed; when calls overlap, the last to finish
// sets the value.
TokenUsage AnthropicClient::lastUsage() const
{
    std::lock_guard guard(m_usageLock);
    return m_lastUsage;
}

QJsonObject AnthropicClient::requestBody(const QString &system, const QString &user,
    const std::optional<QString> &cachedPrefix, const ImageList &images, const QString &model, int outputCap)
{
    // A missing, empty or blank prefix is left out altogether, because the API refuses a cache
    // mark on an empty text block. A prefix that counts is sent untrimmed.
    const bool prefixCounts = cachedPrefix && !text::trimmed(*cachedPrefix).isEmpty();
    const QJsonObject ephemeral { { u"type"_s, u"ephemeral"_s } };
    QJsonArray content;
    // The prefix must come first: the cache matches a prompt from its start, so changing text
    // placed ahead of it would defeat every later hit.
    if (prefixCounts) {
        content.append(
            QJsonObject { { u"type"_s, u"text"_s }, { u"text"_s, *cachedPrefix }, { u"cache_control"_s, ephemeral } });
    }
    // This text must not contain the prefix again, since both blocks are sent.
    content.append(QJsonObject { { u"type"_s, u"text"_s }, { u"text"_s, user } });
    for (const QByteArray &image : images) {
        content.append(QJsonObject { { u"type"_s, u"image"_s },
            { u"source"_s,
                QJsonObject { { u"type"_s, u"base64"_s }, { u"media_type"_s, ImageMime::type(image) },
                    { u"data"_s, QString::fromLatin1(image.toBase64()) } } } });
    }
    // The API takes the system text as a plain string or as blocks, and only a block can hold a
    // cache mark.
    QJsonValue systemValue = system;
    if (prefixCounts) {
        systemValue = QJsonArray { QJsonObject {
            { u"type"_s, u"text"_s }, { u"text"_s, system }, { u"cache_control"_s, ephemeral } } };
    }
    return { { u"model"_s, model }, { u"max_tokens"_s, outputCap }, { u"stream"_s, true }, { u"system"_s, systemValue },
        { u"messages"_s, QJsonArray { QJsonObject { { u"role"_s, u"user"_s }, { u"content"_s, content } } } } };
}

QCoro::Task<QString> AnthropicClient::streamChat(TaskContext context, QString system, QString user, ImageList images,
    QString model, std::optional<int> maxOutputTokens, std::optional<QString> cachedPrefix, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    // A QNetworkAccessManager may be used only from its own thread. The hop calls this method
    // again with copies of the arguments, but captures the client by pointer, so the client must
    // live until the answer is done.
    if (EventStream::mustHopTo(m_session)) {
        co_return co_await async::runOn(mainExecutor(), context, [=, this](TaskContext inner) {
            return streamChat(inner, system, user, images, model, maxOutputTokens, cachedPrefix, onUsage, onDelta);
        });
    }
    // The key is asked for on each call, so a changed key applies to the next request.
    const QString key = m_keyProvider ? m_keyProvider() : QString();
    if (key.isEmpty())
        throw LLMError::missingKey(anthropicName);
    // This check has to stay ahead of the header lines below, which attach the key.
    if (!Net::mayCarryCredentials(m_endpoint))
        throw LLMError::badResponse(anthropicName);

    QNetworkRequest request(m_endpoint);
    request.setRawHeader("x-api-key", key.toUtf8());
    request.setRawHeader("anthropic-version", "2023-06-01");
    request.setRawHeader("Content-Type", "application/json");
    EventStreamOptions options;
    options.inactivityTimeout = m_timeout;
    const QByteArray body
        = QJsonDocument(requestBody(system, user, cachedPrefix, images, model, directOutputCap(maxOutputTokens)))
              .toJson(QJsonDocument::Compact);
    std::unique_ptr<EventStreamReply> reply
        = co_await EventStreamReply::open(context, m_session, request, "POST", body, options);
    if (!reply->status())
        throw LLMError::badResponse(anthropicName);
    if (!reply->isSuccess()) {
        const QByteArray errorBody = co_await reply->readBodyLines(context);
        throw LLMError::http(anthropicName, *reply->status(), QString::fromUtf8(errorBody));
    }

    QString answer;
    // Counts arrive in several events and are running totals, so the largest is kept rather than a
    // sum. Input 900 with output 1, followed by output 250, gives 900 and 250, not 251.
    TokenUsage running;
    std::optional<QString> stopReason;
    const auto onPayload = [&](QByteArrayView payload) {
        if (const std::optional<TokenUsage> usage = TokenUsage::parse(payload.toByteArray())) {
            running.inputTokens = std::max(running.inputTokens, usage->inputTokens);
            running.outputTokens = std::max(running.outputTokens, usage->outputTokens);
            running.cacheCreationTokens = std::max(running.cacheCreationTokens, usage->cacheCreationTokens);
            running.cacheReadTokens = std::max(running.cacheReadTokens, usage->cacheReadTokens);
        }
        const ModelStreamEvent event = decodeEvent(payload);
        // The reason comes in an earlier event than the stop itself, so it is kept between
        // payloads.
        if (event.finishReason)
            stopReason = event.finishReason;
        // The last delta's stop reason decides whether the stop ends a whole answer; the API
        // always names one, so none is taken as a finished turn.
        if (event.ends) {
            if (const auto incomplete = IncompleteAnswerError::fromFinishReason(stopReason.value_or(u"end_turn"_s)))
                throw IncompleteAnswerError(anthropicName, *incomplete);
        }
        return event.applyTo(answer, onDelta);
    };
    co_await reply->readAnswer(context, anthropicName, onPayload);
    {
        // Reached only when reading did not throw, so a failed call leaves the previous counts in
        // place. The lock ends before onUsage runs, which lets that callback call lastUsage
        // without deadlock.
        std::lock_guard guard(m_usageLock);
        m_lastUsage = running;
    }
    if (onUsage)
        onUsage(running);
    co_return answer;
}

ModelStreamEvent AnthropicClient::decodeEvent(QByteArrayView payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject() || !document.object().value(u"type"_s).isString())
        return {};
    const QJsonObject event = document.object();
    const QString type = event.value(u"type"_s).toString();
    // Deltas without a "text" field, such as tool input, give an empty piece.
    if (type == u"content_block_delta"_s) {
        const QJsonValue text = event.value(u"delta"_s).toObject().value(u"text"_s);
        return { .piece = text.toString() };
    }
    // The HTTP status was already a success when this event arrives, so a status is made up for
    // it: 529 for overload, 502 for any other kind.
    if (type == u"error"_s) {
        // An overloaded or failed generation ends the answer here: it is no success.
        const QJsonObject error = event.value(u"error"_s).toObject();
        const QString kind = error.value(u"type"_s).toString();
        throw LLMError::http(anthropicName, kind == u"overloaded_error"_s ? 529 : 502,
            QString::fromUtf8(QJsonDocument(QJsonObject { { u"error"_s, error.value(u"message"_s) } })
                                  .toJson(QJsonDocument::Compact)));
    }
    if (type == u"message_delta"_s) {
        const QJsonValue reason = event.value(u"delta"_s).toObject().value(u"stop_reason"_s);
        if (reason.isString())
            return { .finishReason = reason.toString() };
        return {};
    }
    // Other event types, "ping" among them, yield an event that neither adds text nor ends the
    // answer.
    return { .ends = type == u"message_stop"_s };
}

} // namespace velmora
