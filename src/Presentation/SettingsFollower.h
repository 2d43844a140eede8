#pragma once

#include <QStringList>

namespace velmora {

class ChangeCoalescer;
class UserDefaults;

// Schedules a refresh whenever one of `keys` changes in the store's user defaults, for store
// answers computed from settings that no store field mirrors (the local model, the engine).
void followSettings(ChangeCoalescer &changes, const UserDefaults &defaults, const QStringList &keys);

} // namespace velmora
