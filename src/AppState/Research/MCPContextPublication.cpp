#include "MCPContextPublication.h"

#include "MCP/MCPConnectionManager.h"
#include "Models/ImportedContextFile.h"
#include "Models/MCP/GroundingSnippet.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::MCPContextPublication {

QString researchFilePrefix()
{
    return u"Research · "_s;
}

bool replaceResearch(const QList<GroundingSnippet> &snippets, const MCPAccountLease &lease,
    const MCPConnectionManager &manager, QList<ImportedContextFile> &files)
{
    if (!manager.accountContextActivated || manager.tokenAccountScope != lease.accountScope
        || manager.accountContextRevision != lease.accountRevision)
        return false;
    const QString prefix = researchFilePrefix();
    files.removeIf([&](const ImportedContextFile &file) { return file.name.startsWith(prefix); });
    const std::optional<QString> owner = lease.accountScope.storageNamespace();
    for (const GroundingSnippet &snippet : snippets) {
        ImportedContextFile file;
        file.id = QUuid::createUuid();
        file.name = prefix + snippet.serverName;
        file.text = snippet.text;
        file.origin = ImportedContextOrigin::mcp;
        // A connector read names its app as "mcp:" + the connector's id.
        const QString sourceID = snippet.sourceID.value_or(QString());
        if (sourceID.startsWith(u"mcp:"_s) && owner)
            file.mcpProvenance = MCPContextProvenance { sourceID.mid(4), *owner };
        else
            file.accountOwnerNamespace = snippet.accountOwnerNamespace;
        files.append(file);
    }
    return true;
}

} // namespace velmora::MCPContextPublication
