#pragma once

#include "AI/LLMGateway.h"
#include "AI/ModelStreamEvent.h"

#include <QJsonObject>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace velmora {

// Streams one answer from Gemini's streamGenerateContent method as server-sent events. The key
// travels in the "x-goog-api-key" header, never in the URL. Gemini has no end marker line: the
// answer is complete once a chunk carries a finish reason, and a body that ends before one, or
// an error object inside the stream, fails the call.
class GeminiClient final
{
public:
    explicit GeminiClient(QNetworkAccessManager &session, std::function<QString()> keyProvider = {},
        QUrl base = defaultBase(), std::chrono::milliseconds timeout = std::chrono::seconds(120));

    static QUrl defaultBase();

    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, QString model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) const;

    // base + "/v1beta/models/" + the model id as one percent-encoded segment + ":streamGenerateContent?alt=sse".
    std::optional<QUrl> requestURL(const QString &model) const;
    static QJsonObject requestBody(const QString &system, const QString &user, const ImageList &images, int outputCap);

    // One payload of the answer stream; throws the call's error for an error object.
    static ModelStreamEvent decodeEvent(QByteArrayView payload);

private:
    QNetworkAccessManager &m_session;
    std::function<QString()> m_keyProvider;
    QUrl m_base;
    std::chrono::milliseconds m_timeout;
};

} // namespace velmora
