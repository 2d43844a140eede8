/*
 * Keeps settings as typed key-value pairs in memory, in suites that objects opened under the same
 * name share. Writes pass through setObject(), where storable() reduces a value to a few stored
 * types or refuses it. The typed readers rely on that: each fetches a copy through object() and
 * accepts only the stored type of its family, while boolValue() also converts. The suite's mutex
 * guards each access to the values, but not a read followed by a write.
 */
#include "UserDefaults.h"

#include <QHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

// The mutex guards values alone. The name is set before the suite is handed out and does not
// change afterwards, so suiteName() reads it without locking.
struct UserDefaults::Suite
{
    QString name;
    mutable std::mutex mutex;
    QVariantMap values;
};

namespace {

// Declared ahead because storable() and storableEntries() call each other for nested containers.
QVariant storable(const QVariant &value);

// Serves maps and hashes alike and always yields a QVariantMap, so dictionary() reads back both.
// One entry that cannot be stored refuses the whole container.
template<typename Map> QVariant storableEntries(const Map &map)
{
    QVariantMap entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant stored = storable(it.value());
        if (!stored.isValid())
            return {};
        entries.insert(it.key(), stored);
    }
    return QVariant(entries);
}

// Brings a value to the stored kind of its family, or an invalid QVariant when it has none.
QVariant storable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value;
    // The integer types come to one stored type, LongLong, the only one integer() accepts.
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return QVariant(value.toLongLong());
    // A number above 2^63 - 1 is refused, since as a qint64 it would turn negative.
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return QVariant(qint64(number));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // Kept to what a settings file can hold.
        const double number = value.toDouble();
        return std::isfinite(number) ? QVariant(number) : QVariant();
    }
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
        return value;
    // Items are converted one by one, so an int and a float in a list come back as LongLong and
    // Double; a single unsupported item refuses the list.
    case QMetaType::QVariantList: {
        QVariantList items;
        for (const QVariant &item : value.toList()) {
            const QVariant stored = storable(item);
            if (!stored.isValid())
                return {};
            items.append(stored);
        }
        return QVariant(items);
    }
    case QMetaType::QVariantMap:
        return storableEntries(value.toMap());
    case QMetaType::QVariantHash:
        return storableEntries(value.value<QVariantHash>());
    // Other types, such as QDateTime, and an invalid QVariant end here, and setObject() then
    // returns false.
    default:
        return {};
    }
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults { QString() };
    return defaults;
}

UserDefaults::UserDefaults(const QString &suiteName)
{
    // Named suites live for the whole process, as their files will.
    static std::mutex registryMutex;
    static QHash<QString, std::shared_ptr<Suite>> registry;
    // Held to the end of the constructor: lookup and creation must be one step, or two threads
    // could make two suites for one name. The copy into m_suite needs it too, because another
    // insertion could move the entry that the reference points to.
    const std::lock_guard lock(registryMutex);
    auto &suite = registry[suiteName];
    if (!suite) {
        suite = std::make_shared<Suite>();
        suite->name = suiteName;
    }
    m_suite = suite;
}

UserDefaults::UserDefaults(std::shared_ptr<Suite> suite)
    : m_suite(std::move(suite))
{ }

// The suite stays out of the registry, so each call starts empty and shares nothing with named
// suites; its values go when its last holder does.
UserDefaults UserDefaults::inMemory()
{
    return UserDefaults(std::make_shared<Suite>());
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::suiteName() const
{
    return m_suite->name;
}

// Returns a copy, so the lock is free again before the caller uses it. A missing key gives an
// invalid QVariant, which the typed readers turn into nullopt.
QVariant UserDefaults::object(const QString &key) const
{
    const std::lock_guard lock(m_suite->mutex);
    return m_suite->values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    const std::lock_guard lock(m_suite->mutex);
    return m_suite->values.contains(key);
}

// The value is converted before the lock is taken. A refused value leaves the key's earlier entry
// in place.
bool UserDefaults::setObject(const QString &key, const QVariant &value)
{
    const QVariant stored = storable(value);
    if (!stored.isValid())
        return false;
    const std::lock_guard lock(m_suite->mutex);
    m_suite->values.insert(key, stored);
    return true;
}

void UserDefaults::removeObject(const QString &key)
{
    const std::lock_guard lock(m_suite->mutex);
    m_suite->values.remove(key);
}

// A snapshot in ascending key order, as QVariantMap keeps it.
QStringList UserDefaults::keys() const
{
    const std::lock_guard lock(m_suite->mutex);
    return m_suite->values.keys();
}

// No conversion: a stored 1 or "true" gives nullopt here, though boolValue() reads both as true.
std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toLongLong();
}

// An integer stored as 3 gives nullopt, not 3.0, because it was kept as LongLong.
std::optional<double> UserDefaults::floating(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::Double)
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Text lists can be stored in two forms, as a QStringList or as a QVariantList of strings. An
// empty QVariantList gives an empty list, but one item that is not a string gives nullopt for the
// whole.
std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(item.toString());
    }
    return texts;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

// A missing key and a type with no truth value both read as false; boolean() tells a missing key
// from a stored false.
bool UserDefaults::boolValue(const QString &key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        // " YES " and "2" are true. "0", "no" and "1.5" are false, the last because it does not
        // parse as an integer.
        const QString text = value.toString().trimmed();
        if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0 || text.compare(u"yes"_s, Qt::CaseInsensitive) == 0)
            return true;
        bool isNumber = false;
        const qlonglong number = text.toLongLong(&isNumber);
        return isNumber && number != 0;
    }
    default:
        return false;
    }
}

// Returns nothing because a bool can always be stored; the same holds for the integer, string,
// string list and byte array setters.
void UserDefaults::setBool(const QString &key, bool value)
{
    setObject(key, QVariant(value));
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    setObject(key, QVariant(value));
}

// Returns false for NaN and the infinities, which storable() refuses, and the old value stays.
bool UserDefaults::setFloating(const QString &key, double value)
{
    return setObject(key, QVariant(value));
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    setObject(key, QVariant(value));
}

void UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    setObject(key, QVariant(value));
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    setObject(key, QVariant(value));
}

// Returns false when any entry, however deeply nested, has no stored type; nothing of the map is
// then written.
bool UserDefaults::setDictionary(const QString &key, const QVariantMap &value)
{
    return setObject(key, QVariant(value));
}

bool UserDefaults::synchronize()
{
    return true;
}

} // namespace velmora
