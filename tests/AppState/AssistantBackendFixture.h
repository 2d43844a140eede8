#pragma once

#include "AI/BackendGateway.h"
#include "AppStateTestFixture.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <chrono>

namespace velmora::test {

// A store whose model requests go to a managed backend on a loopback port, over the real wire
// format, with account "u-1" signed in.
class AssistantBackendFixture : public StoreFixture
{
protected:
    static constexpr QByteArrayView chatPath = "/api/llm/chat";

    explicit AssistantBackendFixture(AppStateDependencies dependencies = {})
    {
        using namespace std::chrono_literals;
        BackendGateway::Options options;
        options.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("tok"));
        };
        options.unauthorizedRecovery
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        options.originsProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QStringList>> { co_return std::optional<QStringList>(); };
        dependencies.llm
            = std::make_shared<BackendGateway>(network, server.url("/").toString(), 120s, std::move(options));
        rebuildStore(std::move(dependencies));
        signIn(account(QStringLiteral("u-1")));
    }
    ~AssistantBackendFixture() override { state.reset(); }

    // One streamed reply carrying `text`; with `held`, the end waits for releaseHeldParts().
    static Response reply(const QString &text, bool held = false)
    {
        using namespace std::chrono_literals;
        const QByteArray event = "data: "
            + QJsonDocument(QJsonObject { { QStringLiteral("delta"), text } }).toJson(QJsonDocument::Compact) + "\n\n";
        Response response(200);
        response.header("Content-Type", "text/event-stream").chunked();
        if (held)
            response.heldPart(event + "data: [DONE]\n\n");
        else
            response.part(1ms, event).part(1ms, "data: [DONE]\n\n");
        return response;
    }

    // The request bodies the backend received, in order.
    QList<QByteArray> bodies() const
    {
        QList<QByteArray> result;
        for (const RecordedRequest &request : server.requests())
            result.append(request.body);
        return result;
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

} // namespace velmora::test
