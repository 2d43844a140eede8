#pragma once

#include "MCP/Client/MCPClient.h"

#include <QString>

#include <optional>

namespace velmora {

// The bridge between a connector tool call and the one text every consumer of its result reads.
namespace MCPToolResultText {

// One tool call whose cancellation also cancels the request at the server ("Read cancelled").
// Throws CancellationError, or what the client threw.
QCoro::Task<MCPToolCallResult> call(
    TaskContext context, MCPClient &client, QString name, std::optional<MCPValue> arguments);

struct Flattened
{
    QString text;
    std::optional<bool> isError;
    // A block that is not text (an image, audio, a resource or a link) was left out of `text`.
    bool leftOutNonText = false;
    bool operator==(const Flattened &) const = default;
};

// The text blocks joined by newlines; with structured content its compact JSON (sorted keys)
// alone when the text is blank or the same JSON, else the text, a blank line and the JSON.
Flattened flatten(const MCPToolCallResult &result);

} // namespace MCPToolResultText

} // namespace velmora
