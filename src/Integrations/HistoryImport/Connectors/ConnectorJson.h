#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Loose reading of a service's answer: a key counts only when its value has the expected type.
namespace velmora::ConnectorJson {

inline std::optional<QString> text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

inline std::optional<QJsonObject> member(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
}

// The array under `key` when it is one, keeping its objects only; none when it is no array.
inline std::optional<QList<QJsonObject>> objects(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> found;
    for (const QJsonValue &element : value.toArray())
        if (element.isObject())
            found.append(element.toObject());
    return found;
}

// The first of `keys` holding an array.
inline QList<QJsonObject> firstObjects(const QJsonObject &object, std::initializer_list<QString> keys)
{
    for (const QString &key : keys)
        if (auto found = objects(object, key))
            return *found;
    return {};
}

} // namespace velmora::ConnectorJson
