#pragma once

#include "Models/EventContextBinding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

class UserDefaults;

// The preparations of one account, as one JSON array under "prep.bindings." + the lower-cased
// account. A stored list that does not read is never written over: the next change first keeps it
// aside under the key + ".unreadable" (or "-2", ... when taken), then writes.
namespace EventPrepStore {

QString key(const QString &account);

struct Loaded
{
    QList<EventContextBinding> bindings;
    // False when something is stored that does not read as a list of bindings.
    bool readable = true;
};
Loaded load(const QString &account, const UserDefaults &defaults);

// The stored form: compact JSON; dates as seconds since 2001-01-01 UTC, upper-case UUIDs.
QByteArray encode(const QList<EventContextBinding> &bindings);
// None when the bytes are not such a list; `now` stands in for a missing "preparedAt", and a
// missing "id" is named after the binding's content, the same at every read.
std::optional<QList<EventContextBinding>> decode(const QByteArray &data, const QDateTime &now);

void save(const QList<EventContextBinding> &bindings, const QString &account, UserDefaults &defaults);
// Replaces every binding of the same event or with the same id and appends this one.
void upsert(const EventContextBinding &binding, const QString &account, UserDefaults &defaults);
void remove(const QUuid &id, const QString &account, UserDefaults &defaults);

} // namespace EventPrepStore

} // namespace velmora
