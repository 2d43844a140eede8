#pragma once

#include "MCPLeases.h"
#include "Models/MCPContextProvenance.h"

#include <QString>

#include <optional>

namespace velmora {

// A meeting transcript read from the meeting-notes connector, with the connection it came from.
// Outside text: shown and stored only as plain text.
struct FirefliesTranscript
{
    QString title;
    QString text;
    std::optional<MCPContextProvenance> mcpProvenance;
    std::optional<MCPConnectionLease> mcpConnectionLease;

    bool operator==(const FirefliesTranscript &) const = default;
};

} // namespace velmora
