#pragma once

#include "Config/LLMModel.h"

#include <QString>

#include <optional>

// Whether the user's one-time request to send the whole call can be honoured for a model, and how
// many input characters then go. Pure.
namespace velmora::FullContextRequest {

// The input characters of an ordinary request.
inline constexpr qsizetype ordinaryInputChars = 8000;
// The smallest context window, in tokens, that allows full context.
inline constexpr qint64 minimumContextTokens = 200000;

struct Quote
{
    bool fullContext = false;
    // Why a requested full context cannot be granted.
    std::optional<QString> unavailableReason;
    qsizetype inputCharLimit = ordinaryInputChars;
    // The input is longer than the limit: only its last inputCharLimit characters go.
    bool truncated = false;

    // The reason; else empty without full context; else "Full context · sending everything" or
    // "Full context · sending the last <n>k characters".
    QString summary() const;

    bool operator==(const Quote &) const = default;
};

// About three quarters of a window of `tokens` tokens, at 3.5 characters a token.
inline qsizetype charactersForTokens(qint64 tokens)
{
    return qsizetype(double(tokens) * 0.75 * 3.5);
}

// The context window × 0.75 × 3.5 for a window of at least 200000 tokens; else 8000.
qsizetype maximumInputChars(const LLMModel &model);

Quote quote(const LLMModel &model, bool requested, qsizetype inputChars);

} // namespace velmora::FullContextRequest
