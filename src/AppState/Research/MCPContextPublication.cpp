#include "MCPContextPublication.h"

#include "MCP/MCPConnectionManager.h"
#include "Models/ImportedContextFile.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/MCP/MCPFetchedDocument.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::MCPContextPublication {

QString researchFilePrefix()
{
    return u"Research · "_s;
}

bool appendNotionDocument(const MCPFetchedDocument &document, const MCPConnectionLease &lease,
    const MCPConnectionManager &manager, QList<ImportedContextFile> &files)
{
    if (!manager.isCurrent(lease, true, true))
        return false;
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = u"Notion · "_s + document.title;
    file.text = document.text;
    file.origin = ImportedContextOrigin::mcp;
    file.mcpProvenance = document.provenance;
    files.append(file);
    return true;
}

bool replaceResearch(const QList<GroundingSnippet> &snippets, const MCPAccountLease &lease,
    const MCPConnectionManager &manager, QList<ImportedContextFile> &files, QSet<QUuid> &published)
{
    if (!manager.accountContextActivated() || manager.tokenAccountScope() != lease.accountScope
        || manager.accountContextRevision() != lease.accountRevision)
        return false;
    const QString prefix = researchFilePrefix();
    const std::optional<QString> owner = lease.accountScope.storageNamespace();
    QList<ImportedContextFile> found;
    for (const GroundingSnippet &snippet : snippets) {
        ImportedContextFile file;
        // A connector read names its app as "mcp:" + the connector's id; its account is the
        // lease's.
        const QString sourceID = snippet.sourceID.value_or(QString());
        if (sourceID.startsWith(u"mcp:"_s) && owner) {
            file.origin = ImportedContextOrigin::mcp;
            file.mcpProvenance = MCPContextProvenance { sourceID.mid(4), *owner };
        } else if (snippet.accountOwnerNamespace) {
            file.origin = ImportedContextOrigin::connectedAccount;
        } else {
            continue;
        }
        file.id = QUuid::createUuid();
        file.name = prefix + snippet.serverName;
        file.text = snippet.text;
        file.accountOwnerNamespace = snippet.accountOwnerNamespace;
        found.append(file);
    }
    // A pass that found nothing usable keeps what the last one found.
    if (found.isEmpty())
        return true;
    // Known by id: a page the user attached (a Notion page is `mcp` too) or a file merely named
    // like research stays.
    files.removeIf([&](const ImportedContextFile &file) { return published.contains(file.id); });
    published.clear();
    for (const ImportedContextFile &file : std::as_const(found))
        published.insert(file.id);
    files.append(found);
    return true;
}

} // namespace velmora::MCPContextPublication
