#pragma once

#include "AI/AnthropicClient.h"
#include "AI/GeminiClient.h"
#include "AI/LLMGateway.h"
#include "AI/OpenAIClient.h"

#include <QHash>

#include <memory>
#include <mutex>

class QNetworkAccessManager;

namespace velmora {

class UserDefaults;

// The gateway that talks to model providers directly: each request goes to the client of its
// model's provider (OpenAI, Anthropic, Gemini, or an OpenAI-compatible client made on first use
// for the other providers and kept; the local server's is kept while its address stays the same).
class LLMRouter final : public LLMGateway
{
public:
    // Where the clients go; the defaults are the providers' public hosts and the user's saved keys
    // (ProviderKeyStore), read at each request.
    struct Setup
    {
        QNetworkAccessManager *session = nullptr; // the shared session when null
        QUrl openAIEndpoint = QUrl(QStringLiteral("https://api.openai.com/v1/chat/completions"));
        std::function<QString()> openAIKey;
        QUrl anthropicEndpoint = AnthropicClient::defaultEndpoint();
        std::function<QString()> anthropicKey;
        QUrl geminiBase = GeminiClient::defaultBase();
        std::function<QString()> geminiKey;
        // The endpoint and key of an OpenAI-compatible provider; LLMProvider::openAIDialect by default.
        std::function<std::optional<LLMProvider::OpenAIDialect>(LLMProvider)> dialect;
    };

    // `defaults` holds the OpenAI-compatible providers' endpoints and keys (the default dialect).
    explicit LLMRouter(UserDefaults &defaults);
    LLMRouter(UserDefaults &defaults, Setup setup);

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    // The cached OpenAI-compatible client of a provider (one of the five that have a dialect);
    // the local server's for its address as the settings give it now, refused (an Error, nothing
    // sent) when that address is not this computer's.
    std::shared_ptr<OpenAIClient> dialectClient(LLMProvider provider);
    int dialectClientCount() const;

private:
    QCoro::Task<QString> dispatch(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, std::optional<QString> cachedPrefix, UsageHandler onUsage,
        DeltaHandler onDelta);

    Setup m_setup;
    QNetworkAccessManager &m_session;
    std::shared_ptr<OpenAIClient> m_openAI;
    std::shared_ptr<AnthropicClient> m_anthropic;
    std::shared_ptr<GeminiClient> m_gemini;
    mutable std::mutex m_dialectLock;
    QHash<int, std::shared_ptr<OpenAIClient>> m_dialectClients;
};

} // namespace velmora
