#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace velmora {

// The token counts of one model call as the provider reported them; a count not reported is 0.
struct TokenUsage
{
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheCreationTokens = 0;
    qint64 cacheReadTokens = 0;

    friend bool operator==(const TokenUsage &, const TokenUsage &) = default;

    // The counts of one event payload: the "usage" object inside "message", else a top-level
    // "usage". None for a payload with neither, or with a key of the wrong type.
    static std::optional<TokenUsage> parse(const QByteArray &payload);
};

} // namespace velmora
