#pragma once

#include "AI/BackendGateway.h"
#include "MCP/MCPConnectionManager.h"
#include "support/LoopbackHttpServer.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <memory>

namespace velmora::test {

// A connector manager with a ready account lease for "u-1"; tests withhold it by clearing
// `tokenGeneration` and move the grounding scope by hand.
class ReadyConnectorManager final : public MCPConnectionManager
{
public:
    ReadyConnectorManager()
    {
        accountContextActivated = true;
        tokenAccountScope = MCPTokenAccountScope::account(QStringLiteral("u-1"));
        accountContextRevision = 1;
        tokenGeneration = 1;
    }
    std::optional<AgenticReadExecutor> makeAgenticReadExecutor() override { return std::nullopt; }
};

// The managed backend's chat gateway on a loopback server, with a fixed token.
inline std::shared_ptr<LLMGateway> loopbackBackendGateway(
    QNetworkAccessManager &network, const LoopbackHttpServer &server)
{
    BackendGateway::Options options;
    options.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(QStringLiteral("tok"));
    };
    options.unauthorizedRecovery = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    options.originsProvider
        = [](TaskContext) -> QCoro::Task<std::optional<QStringList>> { co_return std::optional<QStringList>(); };
    return std::make_shared<BackendGateway>(
        network, server.url("/").toString(), std::chrono::seconds(120), std::move(options));
}

} // namespace velmora::test
