#pragma once

#include <QStringList>

namespace velmora {

class ChangeCoalescer;

// Schedules a refresh whenever one of `keys` changes in the standard user defaults, for store
// answers computed from settings that no store field mirrors (the local model, the engine).
void followSettings(ChangeCoalescer &changes, const QStringList &keys);

} // namespace velmora
