#pragma once

#include "AI/LLMGateway.h"
#include "AI/ModelStreamEvent.h"

#include <QJsonObject>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace velmora {

// Streams one chat answer from a server of the OpenAI chat-completions dialect: OpenAI, the
// OpenAI-compatible providers and the local model server. Stateless; one instance serves any
// number of calls. The answer must end with "data: [DONE]" after a chunk whose finish reason is
// that of a complete answer: a body that stops short of it or an error object inside the stream
// fails the call, and a [DONE] without such a reason ("length", or none: the server stopped the
// answer early) fails it as an incomplete answer.
class OpenAIClient final
{
public:
    OpenAIClient(QNetworkAccessManager &session, QString providerName, QUrl endpoint,
        std::function<QString()> keyProvider = {}, std::chrono::milliseconds timeout = std::chrono::seconds(120));

    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, QString model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) const;

    const QUrl &endpoint() const { return m_endpoint; }
    const QString &providerName() const { return m_providerName; }

    // The request body (compact JSON); `responseFormat` goes in as the `response_format` member
    // when given. The local route asks for one by StructuredReply::sending.
    static QByteArray requestBody(const QString &system, const QString &user, const ImageList &images,
        const QString &model, int outputCap, const QJsonObject &responseFormat = {});

    // One payload of the answer stream; throws the call's error for an error object.
    static ModelStreamEvent decodeEvent(QByteArrayView payload, const QString &providerName);
    // At the end marker: throws IncompleteAnswerError unless the last finish reason seen is one
    // of a complete answer.
    static void throwUnlessComplete(const std::optional<QString> &finishReason, const QString &providerName);

private:
    QNetworkAccessManager &m_session;
    QString m_providerName;
    QUrl m_endpoint;
    std::function<QString()> m_keyProvider;
    std::chrono::milliseconds m_timeout;
};

// 2048 when absent, else clamped to 256 ... 8000.
int directOutputCap(std::optional<int> maxOutputTokens);

} // namespace velmora
