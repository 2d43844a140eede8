/*
 * Reads and writes unsigned 64-bit integers in JSON without rounding, which QJsonValue cannot do
 * over their full range: as a double, 18446744073709551615 becomes 18446744073709551616. The
 * readers therefore parse the raw bytes with nlohmann::json, look up one top-level key and convert
 * its numbers through exactUnsigned(). The writers serialise a QJsonObject, parse the result again
 * and put the exact numbers in last. Readers report bad input by throwing DecodingError, while
 * writers return nullopt.
 */
#include "ExactJson.h"

#include "Models/Coding/JsonCoding.h"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

namespace velmora::exactjson {

namespace {

// Translates the library's parse errors, so callers of the readers have a single exception type to
// catch.
nlohmann::json parsedObject(const QByteArray &bytes)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes.cbegin(), bytes.cend());
    } catch (const nlohmann::json::exception &error) {
        throw DecodingError(DecodingError::Kind::DataCorrupted, {}, QString::fromUtf8(error.what()));
    }
    if (!document.is_object())
        throw DecodingError(DecodingError::Kind::TypeMismatch, {}, QStringLiteral("expected an object"));
    return document;
}

// Treats null like a missing key. The pointer leads into the object passed in, so callers keep the
// parsed document in a named local for as long as they use it.
const nlohmann::json *member(const nlohmann::json &object, const QString &key)
{
    const auto found = object.find(key.toStdString());
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

quint64 exactUnsigned(const nlohmann::json &value, const QString &path)
{
    // The parser keeps non-negative whole numbers as unsigned; negative ones, fractions, exponents
    // and anything beyond 2^64 - 1 come out as other kinds.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // Non-negative numbers have already returned above, so this branch sees signed values and lets
    // through only zero.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0)
        return 0; // "-0"
    // A number that does not fit, such as -5 or 1.0, is corrupt data; a string such as "5" is a
    // type mismatch.
    throw DecodingError(value.is_number() ? DecodingError::Kind::DataCorrupted : DecodingError::Kind::TypeMismatch,
        path, QStringLiteral("expected an unsigned 64-bit integer"));
}

// Passing the size keeps text after an embedded null character.
QString textOf(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// A missing or null key gives nullopt, but a present value that is not an exact unsigned integer
// throws.
std::optional<quint64> unsigned64(const QByteArray &bytes, const QString &key)
{
    const nlohmann::json document = parsedObject(bytes);
    const nlohmann::json *value = member(document, key);
    if (!value)
        return std::nullopt;
    return exactUnsigned(*value, key);
}

std::optional<Unsigned64Entries> unsigned64Map(const QByteArray &bytes, const QString &key)
{
    const nlohmann::json document = parsedObject(bytes);
    const nlohmann::json *value = member(document, key);
    if (!value)
        return std::nullopt;
    if (!value->is_object())
        throw DecodingError(DecodingError::Kind::TypeMismatch, key, QStringLiteral("expected an object"));
    Unsigned64Entries entries;
    // The library keeps object members sorted by name, so entries come in that order and not in
    // the order of the bytes.
    for (const auto &[name, number] : value->items())
        entries.append({ textOf(name), exactUnsigned(number, key + u'.' + textOf(name)) });
    return entries;
}

// Unlike the map form, an array keeps its own order and may repeat a name.
std::optional<Unsigned64Entries> unsigned64Records(
    const QByteArray &bytes, const QString &key, const QString &nameKey, const QString &valueKey)
{
    const nlohmann::json document = parsedObject(bytes);
    const nlohmann::json *value = member(document, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throw DecodingError(DecodingError::Kind::TypeMismatch, key, QStringLiteral("expected an array"));
    Unsigned64Entries entries;
    for (size_t index = 0; index < value->size(); ++index) {
        // For the key "limits" the third record gets the path "limits[2]", so an error names the
        // exact record.
        const QString path = key + QStringLiteral("[%1]").arg(index);
        const nlohmann::json &record = value->at(index);
        if (!record.is_object())
            throw DecodingError(DecodingError::Kind::TypeMismatch, path, QStringLiteral("expected an object"));
        const nlohmann::json *name = member(record, nameKey);
        const nlohmann::json *number = member(record, valueKey);
        // Null fields end up here too, since member() reports them as missing. Within a record
        // that is an error, whereas a missing outer key is not.
        if (!name || !number)
            throw DecodingError(DecodingError::Kind::KeyNotFound, path, QStringLiteral("missing a field"));
        if (!name->is_string())
            throw DecodingError(
                DecodingError::Kind::TypeMismatch, path + u'.' + nameKey, QStringLiteral("expected a string"));
        entries.append({ textOf(name->get<std::string>()), exactUnsigned(*number, path + u'.' + valueKey) });
    }
    return entries;
}

// Adds the fields in list order, each replacing a member of the same key in the object.
std::optional<QByteArray> withUnsigned64Fields(const QJsonObject &object, const QList<Unsigned64Field> &fields)
{
    try {
        const QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
        nlohmann::json document = nlohmann::json::parse(plain.cbegin(), plain.cend());
        for (const Unsigned64Field &field : fields) {
            // Choosing the container first means a field without entries is still written, as {}
            // or [].
            nlohmann::json value
                = field.shape == Unsigned64Field::Shape::map ? nlohmann::json::object() : nlohmann::json::array();
            for (const auto &[name, number] : field.entries) {
                if (field.shape == Unsigned64Field::Shape::map) {
                    // A repeated name overwrites the earlier number here, while the record shape
                    // below keeps both.
                    value[name.toStdString()] = std::uint64_t(number);
                } else {
                    nlohmann::json record = nlohmann::json::object();
                    record[field.nameKey.toStdString()] = name.toStdString();
                    record[field.valueKey.toStdString()] = std::uint64_t(number);
                    value.push_back(std::move(record));
                }
            }
            document[field.key.toStdString()] = std::move(value);
        }
        // dump() throws on text that is not valid UTF-8, so it has to stay inside the try.
        const std::string text = document.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

std::optional<QByteArray> withUnsigned64(const QJsonObject &object, const QString &key, quint64 value)
{
    try {
        const QByteArray plain = QJsonDocument(object).toJson(QJsonDocument::Compact);
        nlohmann::json document = nlohmann::json::parse(plain.cbegin(), plain.cend());
        // The number is set after the pass through Qt's JSON types, so it never takes their
        // narrower number form. A member already under this key is replaced.
        document[key.toStdString()] = std::uint64_t(value);
        const std::string text = document.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

} // namespace velmora::exactjson
