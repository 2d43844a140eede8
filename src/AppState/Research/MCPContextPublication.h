#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace velmora {

class MCPConnectionManager;
struct GroundingSnippet;
struct ImportedContextFile;
struct MCPAccountLease;
struct MCPConnectionLease;
struct MCPFetchedDocument;

// How connector reads become context files of the call. Each check of the lease and the edit of
// the files happen in one step on the main thread, so no account or connection change comes
// between them.
namespace MCPContextPublication {

// The name every research file begins with.
QString researchFilePrefix();

// While `lease` is current on `manager` (its server connected, an override transport accepted):
// appends the page as "Notion · " + its title, marked with its connector and account; true.
// False, `files` untouched, when the lease went stale. A page attached twice is two files.
bool appendNotionDocument(const MCPFetchedDocument &document, const MCPConnectionLease &lease,
    const MCPConnectionManager &manager, QList<ImportedContextFile> &files);

// While `lease` still holds on `manager` (account context active, same scope and revision), and
// at least one snippet is usable: drops the files of the previous pass (those whose ids are in
// `published`, whatever their name or origin) and appends one per usable snippet, named after the
// app it read; `published` then holds the new files' ids. A snippet is usable with a connector's
// provenance (an `mcp` file) or an account namespace (a `connectedAccount` file). With none usable
// the last pass's files stay. True while the lease holds; false, nothing touched, when stale.
bool replaceResearch(const QList<GroundingSnippet> &snippets, const MCPAccountLease &lease,
    const MCPConnectionManager &manager, QList<ImportedContextFile> &files, QSet<QUuid> &published);

} // namespace MCPContextPublication

} // namespace velmora
