#pragma once

#include "Models/GroundingSourceRead.h"
#include "Models/MCP/GroundingSnippet.h"

#include <QList>

namespace velmora {

// What one grounding round read: the snippets, and how each source's read went.
struct GroundingRound
{
    QList<GroundingSnippet> snippets;
    QList<GroundingSourceRead> reads;

    bool operator==(const GroundingRound &) const = default;
};

} // namespace velmora
