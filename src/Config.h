#pragma once

#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QList>

namespace velmora {

struct ContextSet;

// The settings facade: user settings read from and written to the user-defaults store at every
// access. Every member takes the store, defaulting to the standard one.
namespace Config {

// The user-defaults key of the saved context sets (a data value holding a JSON array).
QString contextSetsKey();

// What "context.sets" holds, read element by element.
struct StoredContextSets
{
    QList<ContextSet> sets;
    // Elements that did not decode, exactly as stored, so that a write never drops them.
    QJsonArray undecodable;
    // Something is stored that is not a JSON array: it reads as no sets and is never overwritten.
    bool unreadable = false;
};
StoredContextSets storedContextSets(const UserDefaults &defaults = UserDefaults::standard());

// The saved context sets that decode; an element that does not decode is skipped, not the list.
QList<ContextSet> contextSets(const UserDefaults &defaults = UserDefaults::standard());
// Replaces the saved sets with `sets`, keeping stored elements that did not decode after them.
// Refuses, returns false and logs a warning when the stored value is not a JSON array.
bool setContextSets(const QList<ContextSet> &sets, UserDefaults &defaults = UserDefaults::standard());

} // namespace Config

} // namespace velmora
