#pragma once

#include <QList>
#include <QString>

namespace velmora {

class MCPConnectionManager;
struct GroundingSnippet;
struct ImportedContextFile;
struct MCPAccountLease;

// How connector reads become context files of the call.
namespace MCPContextPublication {

// The name every research file begins with; a new pass replaces all of them.
QString researchFilePrefix();

// While `lease` still holds on `manager` (account context active, same scope and revision):
// drops the research files of `files` and appends one per snippet, named after the app it read
// and marked with its connector and account; true. False, `files` untouched, when it is stale.
bool replaceResearch(const QList<GroundingSnippet> &snippets, const MCPAccountLease &lease,
    const MCPConnectionManager &manager, QList<ImportedContextFile> &files);

} // namespace MCPContextPublication

} // namespace velmora
