// One payload of each model provider's answer stream: any bytes decode to an event or to the
// call's own error, never to a crash; the orchestration stream shares the backend's decoder.
#include "FuzzSupport.h"

#include "AI/AnthropicClient.h"
#include "AI/BackendGateway.h"
#include "AI/GeminiClient.h"
#include "AI/OpenAIClient.h"
#include "Models/AI/TokenUsage.h"
#include "Net/LLMError.h"

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the dialect, the rest is the payload of one "data:" line.
    const QByteArray payload = fuzz::bytesOf(data + 1, size - 1);
    ModelStreamEvent event;
    try {
        switch (data[0] % 4) {
        case 0:
            event = OpenAIClient::decodeEvent(payload, QStringLiteral("OpenAI"));
            break;
        case 1:
            // Its token counts ride on the same payloads.
            (void)TokenUsage::parse(payload);
            event = AnthropicClient::decodeEvent(payload);
            break;
        case 2:
            event = GeminiClient::decodeEvent(payload);
            break;
        default:
            event = BackendGateway::decodeEvent(payload, QStringLiteral("Backend"));
            fuzz::require(event.notice.isEmpty() || event.piece.isEmpty(), "a notice that adds answer text");
            break;
        }
    } catch (const LLMError &) {
        return 0;
    }
    fuzz::require(!event.ends || data[0] % 4 == 2 || event.piece.isEmpty(), "a closing event with text");
    return 0;
}
