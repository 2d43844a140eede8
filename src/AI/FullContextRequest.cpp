/*
 * Works out how much of a call may go to a model. quote() grants full context only when it is
 * requested and the model's known window is large enough, and takes its limit from
 * maximumInputChars(); summary() turns the quote into one line of text.
 */
#include "FullContextRequest.h"

using namespace Qt::StringLiterals;

namespace velmora::FullContextRequest {

QString Quote::summary() const
{
    if (unavailableReason)
        return *unavailableReason;
    if (!fullContext)
        return QString();
    if (!truncated)
        return u"Full context · sending everything"_s;
    // Whole thousands by integer division: a window of 200000 tokens allows 525000 characters and
    // reads "525k".
    return u"Full context · sending the last %1k characters"_s.arg(inputCharLimit / 1000);
}

qsizetype maximumInputChars(const LLMModel &model)
{
    if (!model.contextTokens || *model.contextTokens < minimumContextTokens)
        return ordinaryInputChars;
    return charactersForTokens(*model.contextTokens);
}

Quote quote(const LLMModel &model, bool requested, qsizetype inputChars)
{
    if (requested && model.contextTokens && *model.contextTokens >= minimumContextTokens) {
        const qsizetype limit = maximumInputChars(model);
        // An input exactly as long as the limit is not truncated.
        return Quote { true, std::nullopt, limit, limit < inputChars };
    }
    std::optional<QString> reason;
    if (requested && !model.contextTokens)
        reason = model.label + u" has no verified context window, so full context isn’t offered for it."_s;
    else if (requested)
        reason = model.label + u"’s context window is too small for full context."_s;
    return Quote { false, reason, ordinaryInputChars, inputChars > ordinaryInputChars };
}

} // namespace velmora::FullContextRequest
