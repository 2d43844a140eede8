#pragma once

#include "AI/LLMGateway.h"
#include "AI/LocalServerTurns.h"

#include <memory>

class QUrl;

namespace velmora {

// Sends every request for a model of the local server to the local gateway, every other one on
// to the rest of the chain. The local side is used only while the server's address is this
// machine's loopback: nothing leaves the machine on the local route. Local requests take their
// turns on the server (LocalServerTurns): the user's first, the app's background ones after.
class LocalModelGateway final : public LLMGateway
{
public:
    // `localAddress` gives the local server's address (the app asks Config::lmStudioBaseURL).
    LocalModelGateway(std::shared_ptr<LLMGateway> remote, std::shared_ptr<LLMGateway> local,
        std::function<QString()> localAddress, std::shared_ptr<LocalServerTurns> turns = LocalServerTurns::shared());

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    const std::shared_ptr<LLMGateway> &remote() const { return m_remote; }

    // Throws the user's Error unless `endpoint` is on this machine's loopback: the one rule the
    // local route keeps, here and wherever a local server's endpoint is resolved.
    static void requireThisComputer(const QUrl &endpoint);

private:
    std::shared_ptr<LLMGateway> gateway(const LLMModel &model) const;

    std::shared_ptr<LLMGateway> m_remote;
    std::shared_ptr<LLMGateway> m_local;
    std::function<QString()> m_localAddress;
    std::shared_ptr<LocalServerTurns> m_turns;
};

} // namespace velmora
