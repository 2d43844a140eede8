#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The app's shipped data folder ("share/brindove"), installed beside the executable. Resolved once
// per process.
namespace AppDataFolder {

// "BRINDOVE_RESOURCES": a data folder to use instead of the one found from the executable.
QString overrideVariable();

// Where the data folder may be, in order: "<dir>/../share/brindove" (installed, and the build
// tree, which copies the data there) and "<dir>/share/brindove".
QStringList candidateFolders(const QString &executableDirectory);
// The first candidate that is a folder, or none.
std::optional<QString> findBundle(const QStringList &candidates);

// The data folder as the environment has it now: the override when it is set (none when it
// names no folder), else the first candidate beside `executableDirectory`.
std::optional<QString> resolve(const QString &executableDirectory);
// The data folder for the running executable, resolved on first use.
const std::optional<QString> &bundle();

} // namespace AppDataFolder

} // namespace velmora
