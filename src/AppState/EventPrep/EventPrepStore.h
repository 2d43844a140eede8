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
// account. A stored list that does not read is never written over: it stays for a later version
// or a repair, and every change refuses until then.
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
// None when the bytes are not such a list; `now` stands in for a missing "preparedAt".
std::optional<QList<EventContextBinding>> decode(const QByteArray &data, const QDateTime &now);

// Each returns false, writing nothing, when the account's stored list does not read.
bool save(const QList<EventContextBinding> &bindings, const QString &account, UserDefaults &defaults);
// Replaces every binding of the same event or with the same id and appends this one.
bool upsert(const EventContextBinding &binding, const QString &account, UserDefaults &defaults);
bool remove(const QUuid &id, const QString &account, UserDefaults &defaults);

} // namespace EventPrepStore

} // namespace velmora
