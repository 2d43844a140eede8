/*
 * Looks up a tool by exact name, then if asked by contained name, skipping any the import policy
 * rejects.
 */
#include "MCPToolLookup.h"

#include "MCPImportToolPolicy.h"
#include "Platform/Text/UnicodeText.h"

namespace velmora::MCPToolLookup {

std::optional<MCPTool> find(const QList<MCPTool> &tools, const QStringList &named, Match match)
{
    for (const QString &name : named)
        for (const MCPTool &tool : tools)
            if (tool.name == name && MCPImportToolPolicy::isSafeForImport(tool))
                return tool;
    if (match == Match::exactName)
        return std::nullopt;
    // Tools drive the outer loop here, so list order beats wanted-name order, the reverse of the
    // exact pass.
    for (const MCPTool &tool : tools)
        for (const QString &name : named)
            if (text::containsIgnoringCase(tool.name, name) && MCPImportToolPolicy::isSafeForImport(tool))
                return tool;
    return std::nullopt;
}

} // namespace velmora::MCPToolLookup
