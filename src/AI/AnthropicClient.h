#pragma once

#include "AI/LLMGateway.h"
#include "AI/ModelStreamEvent.h"

#include <QJsonObject>
#include <QUrl>

#include <chrono>
#include <mutex>

class QNetworkAccessManager;

namespace velmora {

// Streams one answer from the Anthropic Messages interface, with an optional cached prompt
// prefix sent as its own cache-marked block, and reports the token counts of the call. The
// answer must end with its "message_stop" event; an "error" event inside the stream, or a body
// that stops short, fails the call.
class AnthropicClient final
{
public:
    explicit AnthropicClient(QNetworkAccessManager &session, std::function<QString()> keyProvider = {},
        QUrl endpoint = defaultEndpoint(), std::chrono::milliseconds timeout = std::chrono::seconds(120));

    static QUrl defaultEndpoint();

    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, QString model,
        std::optional<int> maxOutputTokens, std::optional<QString> cachedPrefix, UsageHandler onUsage,
        DeltaHandler onDelta);

    // The usage of the most recently completed call.
    TokenUsage lastUsage() const;

    static QJsonObject requestBody(const QString &system, const QString &user,
        const std::optional<QString> &cachedPrefix, const ImageList &images, const QString &model, int outputCap);

    // One payload of the answer stream (its token counts are read apart); throws the call's error
    // for an error event.
    static ModelStreamEvent decodeEvent(QByteArrayView payload);

private:
    QNetworkAccessManager &m_session;
    std::function<QString()> m_keyProvider;
    QUrl m_endpoint;
    std::chrono::milliseconds m_timeout;
    mutable std::mutex m_usageLock;
    TokenUsage m_lastUsage;
};

} // namespace velmora
