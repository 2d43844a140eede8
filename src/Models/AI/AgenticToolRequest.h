#pragma once

#include "Models/MCP/MCPValue.h"

#include <QString>

#include <optional>

namespace velmora {

// The text contract between the app and a model for connector reads inside an answer: the
// instruction, the one-line request the model writes ("⟦read: server/tool …⟧"), the block a
// read's result is fed back in, and the removal of request lines from a model's text.
namespace AgenticToolRequest {

inline constexpr qsizetype maxLineBytes = 16384;
inline constexpr qsizetype maxIdentifierCharacters = 256;

QString marker(); // "⟦read:"
QString closingMark(); // "⟧"

struct Parsed
{
    QString server;
    QString tool;
    // The free text after the tool when it was not JSON, trimmed; empty when arguments were given.
    QString query;
    // The JSON object written after the tool; none when no JSON was written.
    std::optional<MCPValue> arguments;

    bool operator==(const Parsed &) const = default;
};

// The lines added to the system text of every pass that may request reads.
const QString &instruction();

// Not empty, at most 256 characters, and no white space, line break, "/", "⟦" or "⟧".
bool validIdentifier(const QString &text);

// A whole model output read as one request line; none unless it is exactly one well-formed line.
std::optional<Parsed> parse(const QString &output);

// What a read gives back to the model. The result is connector text, so it travels inside the
// untrusted-data markers, with look-alikes of those markers and of the request brackets broken,
// so that no result can plant a request line or close its block.
QString resultBlock(const QString &server, const QString &tool, const QString &result);

// The connector's own text inside a result block, as the block carries it (defused), without the
// label, the markers and the contract line; a text in no block comes back trimmed.
QString resultExcerpt(const QString &block);

// "Result of server/tool", the head of every text a read gives back to the model, its success
// or its failure. The names come from a connected app: defused as in the result block, and kept
// on one line.
QString resultLabel(const QString &server, const QString &tool);

// Whether a line without its leading white space begins a request line: it starts with the
// marker as whole user-perceived characters ("⟦read:" followed by a combining mark is another
// character than the marker's last). The one rule for what the model meant as a request: the
// parser, the stream gate, the stripper and the gateway all decide by it.
bool opensRequestLine(const QString &line);

// Whether a trimmed line has the shape of a request line: it opens one and ends with the closing
// mark as a whole user-perceived character.
bool isRequestShaped(const QString &line);

// A model output without the lines that open a request (those the stream gate hides), trimmed.
QString stripped(const QString &output);

// Tool text with the request brackets and their look-alikes turned into plain brackets.
QString neutralizeRequestMarks(const QString &text);

} // namespace AgenticToolRequest

} // namespace velmora
