#pragma once

#include "AI/LLMGateway.h"
#include "Models/AI/ArtifactValidator.h"
#include "Models/AI/ReplySchema.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Async/Errors.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// A draft whose reply held no decodable artefact. Carries the reply's first 200 characters.
class StructuredButtonError final : public Error
{
public:
    static StructuredButtonError unparseable(const QString &reply);

    const QString &payload() const noexcept { return m_payload; }
    // "Couldn't build the structured output from the model's reply (<payload>)."
    QString userMessage() const override;

private:
    explicit StructuredButtonError(QString payload);
    QString m_payload;
};

// The model side of the summary and tasks buttons: the draft request, the tolerant decoding of
// its reply, and the one targeted repair request after validation. Stateless.
namespace StructuredButtonService {

enum class Kind { tasks, summary };

// Both requests allow this many output tokens.
inline constexpr int maxOutputTokens = 8000;

// The kind's instruction and schema line, as appended to the base system prompt.
const QString &instruction(Kind kind);
// The whole system text of a repair request.
const QString &repairInstruction();
// The schema of the kind's reply, as decode() reads it; the draft and the repair ask for it.
const ReplySchema &replySchema(Kind kind);

// Asks for the artefact. Throws StructuredButtonError when the reply does not decode; gateway
// failures (cancellation included) pass through unchanged.
QCoro::Task<StructuredArtifact> draft(TaskContext context, Kind kind, QString transcript, QString additionalContext,
    std::optional<QString> extraGuidance, std::shared_ptr<LLMGateway> gateway, LLMModel model);

// One request to `model` (the caller's fast audit model) that fixes the listed violations.
// Nothing without violations or an artefact, and on any failure.
QCoro::Task<std::optional<StructuredArtifact>> repair(TaskContext context, Kind kind,
    std::optional<StructuredArtifact> artifact, QList<ArtifactValidator::Violation> violations, QString transcript,
    std::shared_ptr<LLMGateway> gateway, LLMModel model);

// The object between the reply's first "{" and last "}", decoded strictly as the kind's type.
std::optional<StructuredArtifact> decode(Kind kind, const QString &reply);
// Compact JSON without absent fields.
std::optional<QString> encode(const StructuredArtifact &artifact);

} // namespace StructuredButtonService

} // namespace velmora
