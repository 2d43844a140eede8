#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Unsigned 64-bit numbers in stored JSON, kept exact over the whole range up to 2^64 - 1, which
// QJsonValue cannot do (it holds numbers as doubles or signed 64-bit integers). The rest of a
// document is read and written with the ordinary coding helpers.
namespace velmora::exactjson {

// The number under `key` of the JSON object in `bytes`; absent when the key is missing or null.
// Throws DecodingError when the bytes are not a JSON object, or when the value is not a whole
// number written without fraction or exponent from 0 to 2^64 - 1.
std::optional<quint64> unsigned64(const QByteArray &bytes, const QString &key);

// The compact JSON of `object` with `key` set to `value`; absent when it cannot be encoded.
std::optional<QByteArray> withUnsigned64(const QJsonObject &object, const QString &key, quint64 value);

// Named unsigned 64-bit numbers, in document order.
using Unsigned64Entries = QList<std::pair<QString, quint64>>;

// The object under `key` whose every member is such a number; absent when the key is missing or
// null. Throws DecodingError as unsigned64() does, and when the value or a member is of another
// type.
std::optional<Unsigned64Entries> unsigned64Map(const QByteArray &bytes, const QString &key);
// The array under `key` of objects, each with a string `nameKey` and such a number `valueKey`;
// absent when the key is missing or null. Throws DecodingError on any other shape.
std::optional<Unsigned64Entries> unsigned64Records(
    const QByteArray &bytes, const QString &key, const QString &nameKey, const QString &valueKey);

// Where withUnsigned64Fields() writes exact numbers: as an object of members, or as an array of
// {nameKey: name, valueKey: number} records.
struct Unsigned64Field
{
    enum class Shape { map, records };
    QString key;
    Unsigned64Entries entries;
    Shape shape = Shape::map;
    QString nameKey = {};
    QString valueKey = {};
};

// The compact JSON of `object` with each field set; absent when it cannot be encoded.
std::optional<QByteArray> withUnsigned64Fields(const QJsonObject &object, const QList<Unsigned64Field> &fields);

} // namespace velmora::exactjson
