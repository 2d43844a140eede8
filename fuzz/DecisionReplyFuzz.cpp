// The model's decision capture reply: any text gives a decision, nothing, or a capture error;
// a decision always has a title that is not blank and a goal type from the vocabulary.
#include "FuzzSupport.h"

#include "AI/DecisionLogService.h"
#include "Platform/Text/UnicodeText.h"

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    const QString reply = QString::fromUtf8(fuzz::bytesOf(data, size));
    try {
        const std::optional<CapturedDecision> decision = DecisionLogService::decodeDecision(reply);
        if (decision) {
            fuzz::require(!text::trimmed(decision->title).isEmpty(), "a decision without a title");
            fuzz::require(CapturedDecision::goalTypes().contains(decision->goalType), "an unknown goal type");
            fuzz::require(!decision->status || *decision->status == QStringLiteral("decided")
                    || *decision->status == QStringLiteral("proposed"),
                "a status outside decided and proposed");
            fuzz::require(!decision->markdown().isEmpty(), "an empty rendering");
        }
    } catch (const DecisionLogService::ExtractionError &) {
        // A capture error is the expected answer to a bad reply.
    }
    return 0;
}
