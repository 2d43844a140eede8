#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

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

} // namespace velmora::exactjson
