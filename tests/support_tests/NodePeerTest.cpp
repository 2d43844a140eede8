// The node peers start from the pinned packages, bind this machine only and answer on the port
// their ready line names: the reference MCP server answers an initialize request.
#include "support/NodePeer.h"

#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;

TEST(NodePeer, theReferenceMcpServerAnswersOnTheLoopbackPortItsReadyLineNames)
{
    VELMORA_REQUIRE_NODE_PEERS();
    NodePeer peer;
    // The pattern must match the whole line. Its first group is the address and its second the
    // port, so the test needs no fixed port number.
    ASSERT_TRUE(peer.start(QStringLiteral("everything.mjs"), { QStringLiteral("streamableHttp") },
        QStringLiteral(R"(^peer listening on (127\.0\.0\.1):(\d+)$)")))
        << qPrintable(peer.error());
    EXPECT_EQ(peer.readyMatch().captured(1), QStringLiteral("127.0.0.1"));
    const int port = peer.readyMatch().captured(2).toInt();
    // toInt() gives 0 for text that is not a number, so this also catches a bad capture.
    ASSERT_GT(port, 0);

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The streamable HTTP transport expects a client to accept both a JSON answer and an event
    // stream.
    request.setRawHeader("Accept", "application/json, text/event-stream");
    const QByteArray initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                                  R"("protocolVersion":"2025-06-18","capabilities":{},)"
                                  R"("clientInfo":{"name":"peer-test","version":"1"}}})";
    // Declared after the manager, so the reply is deleted first, while the manager still exists.
    const std::unique_ptr<QNetworkReply> reply(network.post(request, initialize));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20)));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().contains("\"serverInfo\""));
    EXPECT_FALSE(reply->rawHeader("mcp-session-id").isEmpty());

    peer.stop();
    // What the process printed must stay readable after it has been stopped.
    EXPECT_TRUE(peer.output().contains(QStringLiteral("peer listening on")));
}

TEST(NodePeer, aPeerThatNeverGetsReadySaysWhatItPrinted)
{
    VELMORA_REQUIRE_NODE_PEERS();
    NodePeer peer;
    // An unknown transport keeps the server from starting, and the pattern is not one its ready
    // line could match. The failure must then carry the server's own message, not just say that
    // the wait ended.
    EXPECT_FALSE(peer.start(QStringLiteral("everything.mjs"), { QStringLiteral("no-such-transport") },
        QStringLiteral("^never$"), {}, 10000));
    EXPECT_TRUE(peer.error().contains(QStringLiteral("Unknown transport"))) << qPrintable(peer.error());
}

} // namespace VELMORA_UNITY_ID
