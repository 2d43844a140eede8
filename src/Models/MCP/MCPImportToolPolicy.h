#pragma once

#include "MCPTool.h"

#include <QList>

namespace velmora {

// Whether a connector tool may be called without asking the user, judged from its own name and
// description alone: only a tool whose name says that it reads (or the one pair "run" + "report"),
// with nothing in its name or description that changes or destroys anything. The read-only and
// destructive annotation hints count once the tool list carries them.
namespace MCPImportToolPolicy {

bool isSafeForImport(const MCPTool &tool);
// The accepted tools, in the order given.
QList<MCPTool> filter(const QList<MCPTool> &tools);

} // namespace MCPImportToolPolicy

} // namespace velmora
