#pragma once

#include "ConnectorReadContext.h"
#include "MCPTool.h"
#include "MCPValue.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora {

// A connector tool call the app may make without asking: the arguments were filled from the
// user's read context and proved against the tool's own input schema. Without arguments the
// plan is refused and `reason` says why in one sentence.
struct ConnectorReadPlan
{
    MCPTool tool;
    // An object of the verified arguments; none for a refusal.
    std::optional<MCPValue> arguments;
    QString reason;
    // "start – end" of an analytics report plan.
    std::optional<QString> reportingWindow;
    // The item read (a board link), where the planner knows it.
    std::optional<QUrl> sourceURL;

    bool isAccepted() const { return arguments.has_value(); }
    static ConnectorReadPlan refused(const MCPTool &tool, const QString &reason);
};

// Verified reads: planning a read-only call from a tool's input schema, the one schema check
// every connector argument passes, and the safe source link of a read. Pure; any thread.
namespace ConnectorReadAdapter {

// The argument names a free-text query goes to, in order of preference.
const QStringList &queryKeys();

ConnectorReadPlan plan(const QString &providerID, const MCPTool &tool, const ConnectorReadContext &context);

// The first problem of `value` against `schema` as a sentence for the user, `path` naming the
// value; none when it passes. Nesting deeper than `maxValidationDepth` is an unsupported schema.
std::optional<QString> validate(const MCPValue &value, const MCPValue &schema, const QString &path);
inline constexpr int maxValidationDepth = 32;

// The first https link (with a host and no user or password) under "permalink", "web_url",
// "webUrl" or "url" of a JSON object text; none otherwise.
std::optional<QUrl> canonicalSourceURL(const QString &text);

// Whether an input schema lies inside the subset of JSON Schema that `validate` checks
// completely; "Unsupported current input schema." when it does not. Callers pass depth 0.
std::optional<QString> schemaProblem(const MCPValue &schema, int depth = 0);

// The arguments of a read the answer model asked for: its own object, or its free-text query
// planned onto the tool's query argument, or none; then validated against the input schema.
// None when the request is invalid (both given, no query argument, or a failed check).
std::optional<MCPValue> requestedArguments(
    const QString &providerID, const MCPTool &tool, const QString &query, const std::optional<MCPValue> &arguments);

// The tool's input schema as a connector value: the listed one when the tool has it.
MCPValue inputSchema(const MCPTool &tool);

} // namespace ConnectorReadAdapter

} // namespace velmora
