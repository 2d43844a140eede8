#pragma once

#include "MCPTool.h"

#include <QList>
#include <QStringList>

namespace velmora {

// Whether a connector tool may be called without asking the user, judged from its own listing
// alone: its name must say that it reads, and nothing in its name, description or annotation
// hints may say that it changes or destroys anything. Pure; safe from any thread.
namespace MCPImportToolPolicy {

bool isSafeForImport(const MCPTool &tool);
// The tools `isSafeForImport` accepts, in the order given.
QList<MCPTool> filter(const QList<MCPTool> &tools);
// The word tokens of a name or description: camel case split, lower-cased, cut at every
// character that is not a letter, mark or digit.
QStringList tokens(const QString &text);

} // namespace MCPImportToolPolicy

} // namespace velmora
