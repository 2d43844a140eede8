#pragma once

#include "Platform/Async/Errors.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <functional>
#include <iterator>
#include <optional>
#include <vector>

// Strict JSON coding for stored and exchanged values, by the data model's conventions:
// keys are field names; optional fields are omitted when absent and read as absent when
// missing or null; a missing or null required key, a wrong JSON type at any depth or an
// unknown enumeration text fails the whole value; unknown keys are ignored.
namespace velmora {

// How dates are written by the document that carries a value.
enum class DateStrategy {
    // "2026-01-05T09:00:00Z": whole seconds, UTC (the saved-call file and other persisted JSON).
    Iso8601,
    // A number of seconds since 2001-01-01 00:00:00 UTC (the plain encoder's form).
    ReferenceSeconds,
};

struct CodingOptions
{
    DateStrategy dates = DateStrategy::Iso8601;
};

// A value failed to decode; `path` names where ("transcript[3].source").
class DecodingError final : public Error
{
public:
    enum class Kind { KeyNotFound, ValueNotFound, TypeMismatch, DataCorrupted };
    DecodingError(Kind kind, QString path, QString detail);
    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    QString userMessage() const override;

private:
    Kind m_kind;
    QString m_path;
};

namespace json {

// A decoded list (Reader::array gives std::vector) as the QList the values hold.
template<typename T> QList<T> toList(std::vector<T> values)
{
    return QList<T>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

// Upper-case, 36 characters, no braces.
QString uuidString(const QUuid &uuid);
// Reads the 36-character hyphenated form in either case; nothing else.
std::optional<QUuid> parseUuid(const QString &text);
// The same, of a document's UTF-8 bytes.
std::optional<QUuid> parseUuid(QByteArrayView utf8);
// Seconds since 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceDateOffset = 978307200;

QJsonValue encodeDate(const QDateTime &date, const CodingOptions &options);
std::optional<QDateTime> decodeDate(const QJsonValue &value, const CodingOptions &options);
QString iso8601(const QDateTime &date);
std::optional<QDateTime> parseIso8601(const QString &text);
std::optional<QDateTime> parseIso8601(QByteArrayView utf8);

// Parses a document; a syntax error is a DataCorrupted DecodingError.
QJsonValue parse(const QByteArray &bytes);
QByteArray serialize(const QJsonValue &value, bool compact = true);

// Reads one object's keys strictly, with the path for errors.
class Reader final
{
public:
    Reader(const QJsonValue &value, const CodingOptions &options, QString path = {});

    const CodingOptions &options() const { return m_options; }
    const QString &path() const { return m_path; }
    const QJsonObject &object() const { return m_object; }
    QString pathOf(const QString &key) const;
    // Present and not null.
    bool has(const QString &key) const;

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    // Integral JSON numbers within range.
    qint64 integer(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    int int32(const QString &key) const;
    std::optional<int> optionalInt32(const QString &key) const;
    double number(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    QUuid uuid(const QString &key) const;
    std::optional<QUuid> optionalUuid(const QString &key) const;
    QDateTime date(const QString &key) const;
    std::optional<QDateTime> optionalDate(const QString &key) const;
    QStringList strings(const QString &key) const;
    std::optional<QStringList> optionalStrings(const QString &key) const;

    // An enumeration from its raw text: `E::fromRawValue(QString) -> std::optional<E>`.
    template<typename E> E enumeration(const QString &key) const
    {
        const QString raw = string(key);
        if (auto value = E::fromRawValue(raw))
            return *value;
        throw corrupted(key, QStringLiteral("unknown value \"%1\"").arg(raw));
    }
    template<typename E> std::optional<E> optionalEnumeration(const QString &key) const
    {
        if (!has(key))
            return std::nullopt;
        return enumeration<E>(key);
    }

    // Every element must decode; the path names the failing index.
    template<typename F>
    static auto decodeArray(const QJsonValue &value, const CodingOptions &options, const QString &path, F decode)
    {
        using T = decltype(decode(QJsonValue(), options, QString()));
        if (!value.isArray())
            throw DecodingError(DecodingError::Kind::TypeMismatch, path, QStringLiteral("expected an array"));
        const QJsonArray array = value.toArray();
        std::vector<T> result;
        result.reserve(size_t(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i)
            result.push_back(decodeElement(array.at(i), options, path, i, decode));
        return result;
    }

    // One list element. Its path only matters in an error, and building it for every element
    // costs more than decoding a short one: the element is decoded again with its path only when
    // it fails (decoding is a pure function of the value, so it fails the same way).
    template<typename F>
    static auto decodeElement(
        const QJsonValue &element, const CodingOptions &options, const QString &path, qsizetype index, F decode)
    {
        try {
            return decode(element, options, path);
        } catch (const DecodingError &) {
            decode(element, options, path + QStringLiteral("[%1]").arg(index));
            throw;
        }
    }

    // A nested value: `decode(const QJsonValue &, const CodingOptions &, const QString &path)`.
    template<typename F> auto value(const QString &key, F decode) const
    {
        return decode(require(key), m_options, pathOf(key));
    }
    template<typename F>
    auto optionalValue(const QString &key, F decode) const
        -> std::optional<decltype(decode(QJsonValue(), CodingOptions(), QString()))>
    {
        if (!has(key))
            return std::nullopt;
        return decode(m_object.value(key), m_options, pathOf(key));
    }
    // A list whose every element must decode.
    template<typename F> auto array(const QString &key, F decode) const
    {
        return decodeArray(require(key), m_options, pathOf(key), decode);
    }
    template<typename F>
    auto optionalArray(const QString &key, F decode) const
        -> std::optional<decltype(decodeArray(QJsonValue(), CodingOptions(), QString(), decode))>
    {
        if (!has(key))
            return std::nullopt;
        return decodeArray(m_object.value(key), m_options, pathOf(key), decode);
    }

    DecodingError corrupted(const QString &key, const QString &detail) const;
    DecodingError mismatch(const QString &key, const QString &expected) const;

private:
    QJsonValue require(const QString &key) const;
    // Present and not null, found with one lookup.
    std::optional<QJsonValue> present(const QString &key) const;
    QString stringOf(const QString &key, const QJsonValue &value) const;
    QUuid uuidOf(const QString &key, const QJsonValue &value) const;
    QDateTime dateOf(const QString &key, const QJsonValue &value) const;

    QJsonObject m_object;
    CodingOptions m_options;
    QString m_path;
};

// Builds one object; optional values are omitted when absent, never written as null.
class Writer final
{
public:
    explicit Writer(const CodingOptions &options)
        : m_options(options)
    { }

    Writer &set(const QString &key, const QJsonValue &value);
    Writer &set(const QString &key, const QString &value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, bool value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, qint64 value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, int value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, double value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, const QUuid &value) { return set(key, QJsonValue(uuidString(value))); }
    Writer &set(const QString &key, const QDateTime &value) { return set(key, encodeDate(value, m_options)); }
    Writer &set(const QString &key, const QStringList &value)
    {
        return set(key, QJsonValue(QJsonArray::fromStringList(value)));
    }
    Writer &set(const QString &key, const char *) = delete;

    template<typename T> Writer &setOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            set(key, *value);
        return *this;
    }
    template<typename E> Writer &setEnum(const QString &key, const E &value)
    {
        return set(key, QJsonValue(value.rawValue()));
    }
    template<typename E> Writer &setOptionalEnum(const QString &key, const std::optional<E> &value)
    {
        if (value)
            setEnum(key, *value);
        return *this;
    }
    // A list of values with `toJson(const CodingOptions &)`.
    template<typename List> Writer &setArray(const QString &key, const List &list)
    {
        QJsonArray array;
        for (const auto &item : list)
            array.append(item.toJson(m_options));
        return set(key, QJsonValue(array));
    }

    const CodingOptions &options() const { return m_options; }
    QJsonObject object() const { return m_object; }

private:
    CodingOptions m_options;
    QJsonObject m_object;
};

} // namespace json

} // namespace velmora
