#pragma once

#include "MCPTool.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace velmora {

// Finding one listed tool by name for a call made without asking the user. Only tools that
// `MCPImportToolPolicy::isSafeForImport` accepts are ever found. Pure; any thread.
namespace MCPToolLookup {

enum class Match {
    // The first wanted name, in order, that a listed tool bears exactly.
    exactName,
    // That; else the first listed tool whose name holds one of the wanted names, ignoring case.
    exactThenContaining,
};

std::optional<MCPTool> find(const QList<MCPTool> &tools, const QStringList &named, Match match);

} // namespace MCPToolLookup

} // namespace velmora
