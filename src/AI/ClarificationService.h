#pragma once

#include "AI/LLMGateway.h"
#include "Models/ClarifyingQuestion.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The model's view of whether a typed request is worth a clarifying question, and the folding of
// the user's answers back into the request. Stateless.
namespace velmora::ClarificationService {

// What the assessment sends of each input, in characters.
inline constexpr qsizetype guidanceCharacters = 1200;
inline constexpr qsizetype groundingCharacters = 2500;
inline constexpr qsizetype transcriptCharacters = 1500;
// The reply's output budget: enough for two questions of four options with their details. A
// model that rambles past it is cut early rather than holding the user's answer back.
inline constexpr int assessmentOutputTokens = 512;

// The assessment's system text.
const QString &systemPrompt();

// The assessment's user text for a trimmed, non-empty request.
QString assessmentUser(const QString &trimmedPrompt, const QString &goal, const QString &transcript,
    const QString &grounding, const std::optional<QString> &skillGuidance);

// The questions the model proposes; none for an empty request, a failed call or a reply that does
// not decode. Never throws.
QCoro::Task<QList<ClarifyingQuestion>> assess(TaskContext context, QString prompt, QString goal, QString transcript,
    QString grounding, std::optional<QString> skillGuidance, LLMModel model, std::shared_ptr<LLMGateway> gateway);

// The request followed by the settled answers, one line per answered question; unchanged when
// nothing was answered.
QString fold(
    const QString &prompt, const QList<ClarifyingQuestion> &questions, const QList<ClarificationAnswer> &answers);

} // namespace velmora::ClarificationService
