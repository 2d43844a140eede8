#pragma once

#include "AI/BackendGateway.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <chrono>
#include <memory>

namespace velmora::test {

// The managed backend's gateway on the loopback server's port, with a fixed access token and no
// recovery from a refused one: the store's model requests travel the real wire format.
inline std::shared_ptr<BackendGateway> loopbackBackendGateway(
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

// A connector manager whose account context is activated for the account "u-1".
class ActivatedConnectorManager final : public MCPConnectionManager
{
public:
    ActivatedConnectorManager()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(QStringLiteral("u-1")));
        MCPConnectionFixture::setAccountContextRevision(*this, 1);
        MCPConnectionFixture::setTokenGeneration(*this, 1);
    }
    std::optional<AgenticReadExecutor> makeAgenticReadExecutor() override { return std::nullopt; }
};

// The backend's chat stream answering `reply` whole, then its end marker.
inline Response backendChatAnswer(const QString &reply)
{
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    const QByteArray delta
        = QJsonDocument(QJsonObject { { QStringLiteral("delta"), reply } }).toJson(QJsonDocument::Compact);
    response.part(std::chrono::milliseconds(1), "data: " + delta + "\n\n");
    response.part(std::chrono::milliseconds(1), "data: [DONE]\n\n");
    return response;
}

} // namespace velmora::test
