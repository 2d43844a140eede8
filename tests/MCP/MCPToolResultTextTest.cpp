// A tool result flattened into the one text its consumers read, and a call through the reference
// server's tools.
#include "MCP/MCPToolResultText.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Uses `EXPECT` because the fatal assertions need a function that returns void. Bad JSON therefore
// marks the test as failed and carries on with an empty result.
MCPToolCallResult resultOf(const char *json)
{
    const std::optional<MCPValue> value = MCPValue::parse(json);
    EXPECT_TRUE(value);
    const std::optional<MCPToolCallResult> result = MCPToolCallResult::fromResult(value.value_or(MCPValue()));
    EXPECT_TRUE(result) << json;
    return result.value_or(MCPToolCallResult());
}

} // namespace

TEST(MCPToolResultText, flattensTextBlocksAndStructuredContent)
{
    struct Case
    {
        const char *result;
        QString text;
        // Empty when the result does not mention the flag, which is kept apart from an explicit
        // false.
        std::optional<bool> isError;
        bool leftOutNonText = false;
    };
    // Text blocks are joined by a line break. Other blocks are dropped and only flagged, even a
    // resource that has text inside. Structured content follows after a blank line as compact JSON
    // with sorted keys, unless the text already holds the same data. Text of nothing but blanks
    // counts as none, so no empty lines come before the JSON.
    const Case cases[] = {
        { R"({"content":[{"type":"text","text":"one"},{"type":"image","data":"AA==","mimeType":"image/png"},)"
          R"({"type":"text","text":"two"}]})",
            u"one\ntwo"_s, std::nullopt, true },
        { R"({"content":[{"type":"audio","data":"AA==","mimeType":"audio/wav"}],"isError":true})", u""_s, true, true },
        { R"({"content":[{"type":"resource_link","uri":"file:///a","name":"a"}],"structuredContent":{"b":1,"a":"x/y"}})",
            uR"({"a":"x/y","b":1})"_s, std::nullopt, true },
        { R"({"content":[{"type":"resource","resource":{"uri":"file:///a","text":"inside"}},{"type":"text","text":"t"}]})",
            u"t"_s, std::nullopt, true },
        // The same object as text, keys in another order and spaced: the compact JSON alone.
        { R"({"content":[{"type":"text","text":" { \"b\": 1, \"a\": \"x/y\" }\n"}],"structuredContent":{"a":"x/y","b":1},"isError":false})",
            uR"({"a":"x/y","b":1})"_s, false },
        { R"({"content":[{"type":"text","text":"Found 1 item."}],"structuredContent":{"n":1}})",
            u"Found 1 item.\n\n{\"n\":1}"_s, std::nullopt },
        { R"({"content":[{"type":"text","text":" \n\t"}],"structuredContent":[1,2.5]})", u"[1,2.5]"_s, std::nullopt },
        // Different JSON keeps both, the text untrimmed.
        { R"({"content":[{"type":"text","text":"{\"n\":2} "}],"structuredContent":{"n":1}})",
            u"{\"n\":2} \n\n{\"n\":1}"_s, std::nullopt },
        { R"({"content":[]})", u""_s, std::nullopt },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.result);
        EXPECT_EQ(MCPToolResultText::flatten(resultOf(test.result)),
            (MCPToolResultText::Flattened { test.text, test.isError, test.leftOutNonText }));
    }
}

TEST(MCPToolResultText, callsTheReferenceServersStructuredTool)
{
    VELMORA_REQUIRE_NODE_PEERS();
    NodePeer peer;
    // The pattern waits for the line that the peer prints once it listens. Its one group captures
    // the port, which is needed for the URL below.
    ASSERT_TRUE(
        peer.start(u"everything.mjs"_s, { u"streamableHttp"_s }, uR"(^peer listening on 127\.0\.0\.1:(\d+)$)"_s))
        << qPrintable(peer.error());
    QNetworkAccessManager network;
    MCPClient client(network, QUrl(u"http://127.0.0.1:%1/mcp"_s.arg(peer.readyMatch().captured(1))));
    runAsync(client.connect(TaskContext()));
    MCPValue arguments = MCPValue::object();
    arguments.insert(u"location"_s, u"New York"_s);
    const MCPToolCallResult result
        = runAsync(MCPToolResultText::call(TaskContext(), client, u"get-structured-content"_s, arguments));
    // Fatal, because the structured content is dereferenced further down.
    ASSERT_TRUE(result.structuredContent);
    const MCPToolResultText::Flattened flat = MCPToolResultText::flatten(result);
    // The server's text is the same data as its structured content: one compact, sorted JSON.
    EXPECT_EQ(flat.text, QString::fromUtf8(result.structuredContent->toJson()));
    // The comparison above would also hold for other JSON values; this makes sure that an object
    // came back.
    EXPECT_TRUE(flat.text.startsWith(u'{')) << qPrintable(flat.text);
    runAsync(client.disconnect(TaskContext()));
}

} // namespace VELMORA_UNITY_ID
