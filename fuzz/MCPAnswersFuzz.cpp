// The connector protocol client's answer reading: an event stream cut into events, each event's
// data read as one JSON value, a JSON-RPC answer read as a tool result or a tool page, and a
// refusal body as the diagnosis reads it. Nothing may crash, a value read must encode back to text
// that reads as the same value, the caps hold, and a refusal always reads as some message.
#include "FuzzSupport.h"

#include "MCP/Client/MCPClient.h"
#include "MCP/MCPFailureDiagnostics.h"
#include "Net/EventStream.h"
#include "Platform/Text/UnicodeText.h"

using namespace velmora;

namespace {

constexpr qsizetype maxData = 4096;

void readAnswer(QByteArrayView text)
{
    const std::optional<MCPValue> value = MCPValue::parse(text);
    if (!value)
        return;
    const QByteArray encoded = value->toJson();
    const std::optional<MCPValue> again = MCPValue::parse(encoded);
    fuzz::require(again.has_value(), "an encoded value does not read back");
    fuzz::require(*again == *value, "an encoded value reads back as another value");
    fuzz::require(again->toJson() == encoded, "encoding is not stable");
    const MCPValue result = value->member(QStringLiteral("result")).value_or(*value);
    if (const std::optional<MCPToolCallResult> call = MCPToolCallResult::fromResult(result)) {
        for (const MCPContentBlock &block : call->content)
            fuzz::require(block.kind == MCPContentBlock::Kind::text || block.text.isEmpty(),
                "a block of another kind carries text");
    }
    for (const MCPValue &tool : result.member(QStringLiteral("tools")).value_or(MCPValue()).elements())
        (void)tool.member(QStringLiteral("inputSchema"));
}

void readRefusal(const QByteArray &body)
{
    const QString message = MCPFailureDiagnostics::message(body, 400);
    fuzz::require(!message.isEmpty(), "a refusal reads as no message");
    const std::optional<MCPValue> parsed = MCPValue::parse(body);
    if (!parsed || !parsed->isObject())
        fuzz::require(text::characterCount(message) <= 200 || message == QLatin1String("HTTP 400 with an empty body"),
            "a plain refusal reads past 200 characters");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    // The bytes as a JSON answer body, and as an event stream of answers.
    readAnswer(bytes);
    readRefusal(bytes);
    EventStreamLineSplitter splitter(maxData);
    EventStreamEventReader events(maxData);
    const auto onLine = [&](QByteArrayView line) {
        if (const std::optional<EventStreamEvent> event = events.line(line)) {
            fuzz::require(event->data.size() <= maxData, "an event's data past the cap was handed on");
            readAnswer(event->data);
        }
        return true;
    };
    try {
        splitter.feed(bytes, onLine);
        if (const std::optional<QByteArray> last = splitter.finish())
            onLine(*last);
        onLine(QByteArrayView());
    } catch (const EventStreamLineTooLong &) { }
    return 0;
}
