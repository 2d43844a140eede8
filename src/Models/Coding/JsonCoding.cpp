#include "JsonCoding.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace velmora {

namespace {
QString kindText(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::KeyNotFound:
        return QStringLiteral("missing key");
    case DecodingError::Kind::ValueNotFound:
        return QStringLiteral("null value");
    case DecodingError::Kind::TypeMismatch:
        return QStringLiteral("wrong type");
    case DecodingError::Kind::DataCorrupted:
        return QStringLiteral("unreadable value");
    }
    return {};
}
} // namespace

DecodingError::DecodingError(Kind kind, QString path, QString detail)
    : Error(QStringLiteral("%1 at %2: %3").arg(kindText(kind), path.isEmpty() ? QStringLiteral("top level") : path, detail))
    , m_kind(kind)
    , m_path(std::move(path))
{
}

QString DecodingError::userMessage() const
{
    return QStringLiteral("The data could not be read.");
}

namespace json {

QString uuidString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

QString iso8601(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIso8601(const QString &text)
{
    // Internet date-time with whole seconds and a zone: "Z" or "+hh:mm".
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:?\\d{2})$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = match.captured(7);
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(day, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

QJsonValue encodeDate(const QDateTime &date, const CodingOptions &options)
{
    switch (options.dates) {
    case DateStrategy::Iso8601:
        return iso8601(date);
    case DateStrategy::ReferenceSeconds:
        return double(date.toMSecsSinceEpoch()) / 1000.0 - double(referenceDateOffset);
    }
    return {};
}

std::optional<QDateTime> decodeDate(const QJsonValue &value, const CodingOptions &options)
{
    switch (options.dates) {
    case DateStrategy::Iso8601:
        if (!value.isString())
            return std::nullopt;
        return parseIso8601(value.toString());
    case DateStrategy::ReferenceSeconds: {
        if (!value.isDouble())
            return std::nullopt;
        const double seconds = value.toDouble() + double(referenceDateOffset);
        // Beyond what a date can hold, or not finite: unreadable rather than undefined.
        if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
    }
    }
    return std::nullopt;
}

QJsonValue parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(DecodingError::Kind::DataCorrupted, {}, error.errorString());
    if (document.isArray())
        return document.array();
    return document.object();
}

QByteArray serialize(const QJsonValue &value, bool compact)
{
    const auto format = compact ? QJsonDocument::Compact : QJsonDocument::Indented;
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(format);
    return QJsonDocument(value.toObject()).toJson(format);
}

Reader::Reader(const QJsonValue &value, const CodingOptions &options, QString path)
    : m_options(options)
    , m_path(std::move(path))
{
    if (value.isNull() || value.isUndefined())
        throw DecodingError(DecodingError::Kind::ValueNotFound, m_path, QStringLiteral("expected an object"));
    if (!value.isObject())
        throw DecodingError(DecodingError::Kind::TypeMismatch, m_path, QStringLiteral("expected an object"));
    m_object = value.toObject();
}

QString Reader::pathOf(const QString &key) const
{
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

bool Reader::has(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull();
}

QJsonValue Reader::require(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd())
        throw DecodingError(DecodingError::Kind::KeyNotFound, pathOf(key), QStringLiteral("required"));
    if (it->isNull())
        throw DecodingError(DecodingError::Kind::ValueNotFound, pathOf(key), QStringLiteral("required"));
    return *it;
}

DecodingError Reader::corrupted(const QString &key, const QString &detail) const
{
    return DecodingError(DecodingError::Kind::DataCorrupted, pathOf(key), detail);
}

DecodingError Reader::mismatch(const QString &key, const QString &expected) const
{
    return DecodingError(DecodingError::Kind::TypeMismatch, pathOf(key), QStringLiteral("expected ") + expected);
}

QString Reader::string(const QString &key) const
{
    const QJsonValue value = require(key);
    if (!value.isString())
        throw mismatch(key, QStringLiteral("a string"));
    return value.toString();
}

std::optional<QString> Reader::optionalString(const QString &key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

bool Reader::boolean(const QString &key) const
{
    const QJsonValue value = require(key);
    if (!value.isBool())
        throw mismatch(key, QStringLiteral("a Boolean"));
    return value.toBool();
}

std::optional<bool> Reader::optionalBoolean(const QString &key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 Reader::integer(const QString &key) const
{
    const QJsonValue value = require(key);
    if (!value.isDouble())
        throw mismatch(key, QStringLiteral("an integer"));
    const double number = value.toDouble();
    // 2^63 is not representable as qint64; reject at the boundary before converting.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        throw corrupted(key, QStringLiteral("not an integer in range"));
    const qint64 exact = value.toInteger(std::numeric_limits<qint64>::min());
    return exact != std::numeric_limits<qint64>::min() ? exact : qint64(number);
}

std::optional<qint64> Reader::optionalInteger(const QString &key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

int Reader::int32(const QString &key) const
{
    const qint64 value = integer(key);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw corrupted(key, QStringLiteral("integer out of range"));
    return int(value);
}

std::optional<int> Reader::optionalInt32(const QString &key) const
{
    return has(key) ? std::optional(int32(key)) : std::nullopt;
}

double Reader::number(const QString &key) const
{
    const QJsonValue value = require(key);
    if (!value.isDouble())
        throw mismatch(key, QStringLiteral("a number"));
    return value.toDouble();
}

std::optional<double> Reader::optionalNumber(const QString &key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

QUuid Reader::uuid(const QString &key) const
{
    const QString text = string(key);
    if (auto uuid = parseUuid(text))
        return *uuid;
    throw corrupted(key, QStringLiteral("not a UUID"));
}

std::optional<QUuid> Reader::optionalUuid(const QString &key) const
{
    return has(key) ? std::optional(uuid(key)) : std::nullopt;
}

QDateTime Reader::date(const QString &key) const
{
    const QJsonValue value = require(key);
    if (auto date = decodeDate(value, m_options))
        return *date;
    if (m_options.dates == DateStrategy::Iso8601 && !value.isString())
        throw mismatch(key, QStringLiteral("a date string"));
    if (m_options.dates == DateStrategy::ReferenceSeconds && !value.isDouble())
        throw mismatch(key, QStringLiteral("a date number"));
    throw corrupted(key, QStringLiteral("unreadable date"));
}

std::optional<QDateTime> Reader::optionalDate(const QString &key) const
{
    return has(key) ? std::optional(date(key)) : std::nullopt;
}

QStringList Reader::strings(const QString &key) const
{
    const QJsonValue value = require(key);
    if (!value.isArray())
        throw mismatch(key, QStringLiteral("an array of strings"));
    QStringList result;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isString())
            throw DecodingError(DecodingError::Kind::TypeMismatch, pathOf(key) + QStringLiteral("[%1]").arg(i),
                                QStringLiteral("expected a string"));
        result.push_back(array.at(i).toString());
    }
    return result;
}

std::optional<QStringList> Reader::optionalStrings(const QString &key) const
{
    return has(key) ? std::optional(strings(key)) : std::nullopt;
}

Writer &Writer::set(const QString &key, const QJsonValue &value)
{
    m_object.insert(key, value);
    return *this;
}

} // namespace json

} // namespace velmora
