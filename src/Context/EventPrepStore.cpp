/*
 * Keeps each account's event bindings in the user defaults as one JSON array, always read and
 * written as a whole. Every change goes through writableList, which loads the current list and
 * sets an undecodable value aside before anything is written. Decoding is all or nothing: one bad
 * element makes the whole value unreadable, so a later write cannot silently drop it. Optional
 * fields that are missing get defaults, which become explicit the next time the list is stored.
 */
#include "Context/EventPrepStore.h"

#include "Config/Config.h"
#include "Models/Coding/JsonCoding.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/InternetDateTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::EventPrepStore {

namespace {

// Milliseconds survive as the fraction: a date 10.5 seconds after the start of 2001 UTC is stored
// as 10.5, and earlier dates are negative.
QJsonValue prepDateValue(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(json::referenceDateOffset);
}

std::optional<QDateTime> prepDate(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return text::dateFromReferenceSeconds(value.toDouble());
}

std::optional<QUuid> prepUuid(const QJsonValue &value)
{
    return value.isString() ? json::parseUuid(value.toString()) : std::nullopt;
}

// A binding stored without an id is named after its content, so that every read gives it the same id
// and it can be changed or deleted by it.
QUuid contentID(QJsonObject object)
{
    // Part of the stored data's meaning: another value here would give every binding without an id
    // a different one.
    static const QUuid space = QUuid::fromString(u"6C4E2D1A-93B5-4F0E-8A77-2B5D9C13E4F6"_s);
    // Removing the key makes a null id and a missing id hash alike. QJsonObject keeps its keys
    // sorted, so their order in the stored bytes does not matter either. Two entries with the same
    // content and no id get the same id.
    object.remove(u"id"_s);
    return QUuid::createUuidV5(space, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

const QDateTime &distantPast()
{
    static const QDateTime date(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// A missing or null optional field takes its default, while one of the wrong type rejects the
// binding. The eventID and contextSetID fields have no default and must be present.
std::optional<EventContextBinding> decodeBinding(const QJsonValue &value, const QDateTime &now)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // Treats an explicit null like a missing key, so both lead to the same default.
    const auto absent = [&](const QString &name) { return !object.contains(name) || object.value(name).isNull(); };
    EventContextBinding binding;
    if (absent(u"id"_s)) {
        binding.id = contentID(object);
    } else if (const std::optional<QUuid> id = prepUuid(object.value(u"id"_s))) {
        binding.id = *id;
    } else {
        return std::nullopt;
    }
    const QJsonValue eventID = object.value(u"eventID"_s);
    if (!eventID.isString())
        return std::nullopt;
    binding.eventID = eventID.toString();
    if (!absent(u"eventTitle"_s)) {
        if (!object.value(u"eventTitle"_s).isString())
            return std::nullopt;
        binding.eventTitle = object.value(u"eventTitle"_s).toString();
    }
    // With no stored start the binding gets the first day of year 1, so it sorts before real
    // meetings rather than being refused.
    if (absent(u"start"_s)) {
        binding.start = distantPast();
    } else if (const std::optional<QDateTime> start = prepDate(object.value(u"start"_s))) {
        binding.start = *start;
    } else {
        return std::nullopt;
    }
    const std::optional<QUuid> contextSetID = prepUuid(object.value(u"contextSetID"_s));
    if (!contextSetID)
        return std::nullopt;
    binding.contextSetID = *contextSetID;
    if (!absent(u"autoApply"_s)) {
        if (!object.value(u"autoApply"_s).isBool())
            return std::nullopt;
        binding.autoApply = object.value(u"autoApply"_s).toBool();
    }
    if (absent(u"preparedAt"_s)) {
        binding.preparedAt = now;
    } else if (const std::optional<QDateTime> preparedAt = prepDate(object.value(u"preparedAt"_s))) {
        binding.preparedAt = *preparedAt;
    } else {
        return std::nullopt;
    }
    return binding;
}

} // namespace

// Lower-casing lets spellings of an account that differ only in case share one list.
QString key(const QString &account)
{
    return u"prep.bindings."_s + account.toLower();
}

QByteArray encode(const QList<EventContextBinding> &bindings)
{
    QJsonArray array;
    for (const EventContextBinding &binding : bindings) {
        array.append(QJsonObject {
            { u"id"_s, json::uuidString(binding.id) },
            { u"eventID"_s, binding.eventID },
            { u"eventTitle"_s, binding.eventTitle },
            { u"start"_s, prepDateValue(binding.start) },
            { u"contextSetID"_s, json::uuidString(binding.contextSetID) },
            { u"autoApply"_s, binding.autoApply },
            { u"preparedAt"_s, prepDateValue(binding.preparedAt) },
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// An empty array is a valid, empty list; it is not the same as the none returned for bytes that do
// not parse.
std::optional<QList<EventContextBinding>> decode(const QByteArray &data, const QDateTime &now)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<EventContextBinding> bindings;
    for (const QJsonValue &value : document.array()) {
        std::optional<EventContextBinding> binding = decodeBinding(value, now);
        if (!binding)
            return std::nullopt;
        bindings.append(std::move(*binding));
    }
    return bindings;
}

// Nothing stored gives an empty, readable list. A stored value that is not bytes, or does not
// decode, gives an empty list with readable false; callers must check the flag to tell the two
// apart.
Loaded load(const QString &account, const UserDefaults &defaults)
{
    const QString storeKey = key(account);
    if (!defaults.contains(storeKey))
        return {};
    const std::optional<QByteArray> data = defaults.data(storeKey);
    std::optional<QList<EventContextBinding>> bindings
        = data ? decode(*data, QDateTime::currentDateTimeUtc()) : std::nullopt;
    if (!bindings)
        return { {}, false };
    return { std::move(*bindings), true };
}

namespace {

// The account's list to change: a stored value that does not read is first kept aside, so that the
// write neither loses it nor is refused.
QList<EventContextBinding> writableList(const QString &account, UserDefaults &defaults)
{
    Loaded loaded = load(account, defaults);
    // Has to run before the caller's setData, which replaces the value under the same key.
    if (!loaded.readable)
        Config::keepUnreadableAside(defaults, key(account));
    return std::move(loaded.bindings);
}

} // namespace

void save(const QList<EventContextBinding> &bindings, const QString &account, UserDefaults &defaults)
{
    // Called only for its effect of keeping an unreadable value aside; the list it returns is
    // dropped, since the given bindings replace it.
    writableList(account, defaults);
    defaults.setData(key(account), encode(bindings));
}

void upsert(const EventContextBinding &binding, const QString &account, UserDefaults &defaults)
{
    QList<EventContextBinding> bindings = writableList(account, defaults);
    // Either match removes an entry, so one upsert can drop two: with event 1 under id x and event
    // 2 under id y stored, adding event 1 with id y leaves just the new binding.
    bindings.removeIf([&](const EventContextBinding &stored) {
        return stored.eventID == binding.eventID || stored.id == binding.id;
    });
    bindings.append(binding);
    defaults.setData(key(account), encode(bindings));
}

void remove(const QUuid &id, const QString &account, UserDefaults &defaults)
{
    QList<EventContextBinding> bindings = writableList(account, defaults);
    // An unknown id removes nothing, yet the list is still written back.
    bindings.removeIf([&](const EventContextBinding &stored) { return stored.id == id; });
    defaults.setData(key(account), encode(bindings));
}

} // namespace velmora::EventPrepStore
