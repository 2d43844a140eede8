#pragma once

#include "AppStateTestFixture.h"
#include "LoopbackBackend.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

namespace velmora::test {

// A signed-in store whose model requests go to a managed backend on a loopback port, over the
// real streamed wire format.
class LoopbackAnswerFixture : public StoreFixture
{
protected:
    LoopbackAnswerFixture()
    {
        AppStateDependencies dependencies;
        dependencies.llm = loopbackBackendGateway(network, server);
        rebuildStore(std::move(dependencies));
        signIn(account(QStringLiteral("u-1")));
    }
    ~LoopbackAnswerFixture() override { state.reset(); }

    static constexpr const char *chatPath = "/api/llm/chat";

    // A chat stream of `pieces`, then `held` (and the end) once the test releases it.
    static Response chatStream(const QList<QByteArray> &pieces, std::optional<QByteArray> held = std::nullopt)
    {
        using namespace std::chrono_literals;
        Response response(200);
        response.header("Content-Type", "text/event-stream").chunked();
        for (const QByteArray &piece : pieces)
            response.part(1ms, "data: {\"delta\":\"" + piece + "\"}\n\n");
        const QByteArray done = "data: [DONE]\n\n";
        if (held)
            response.heldPart("data: {\"delta\":\"" + *held + "\"}\n\n" + done);
        else
            response.part(1ms, done);
        return response;
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

} // namespace velmora::test
