/*
 * Turns stored JSON into typed values and back, failing with a DecodingError that names the path
 * of the offending value. The helpers at the top convert UUIDs and dates by fixed character
 * positions, with one template serving both UTF-16 strings and raw UTF-8 bytes. Reader copies one
 * object and funnels its lookups through has(), present() or require(), so missing and null keys
 * are told apart from wrong types before a value is converted. The date form follows the
 * CodingOptions handed in, so a document has to be read with the same strategy it was written
 * with. Writer collects members into an object that serialize() can turn into bytes.
 */
#include "JsonCoding.h"

#include "Platform/Text/InternetDateTime.h"

#include <QJsonDocument>

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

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
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind is not handled.
    return {};
}
} // namespace

// The base class is initialised before the members, so the message is built from `path` before it
// is moved into m_path. The three-argument arg() substitutes in one pass, so a "%1" inside the
// detail stays as text. A typical result is "missing key at transcript[3].source: required".
DecodingError::DecodingError(Kind kind, QString path, QString detail)
    : Error(
        QStringLiteral("%1 at %2: %3").arg(kindText(kind), path.isEmpty() ? QStringLiteral("top level") : path, detail))
    , m_kind(kind)
    , m_path(std::move(path))
{ }

// Keeps the path and detail out of what the user sees; they stay in the message given to Error.
QString DecodingError::userMessage() const
{
    return QStringLiteral("The data could not be read.");
}

namespace json {

// The coders below run for every line of a long call, so they avoid regular expressions and
// format strings.
namespace {
constexpr char16_t hexDigits[] = u"0123456789ABCDEF";

// The value of each ASCII hex digit, -1 for every other character.
constexpr std::array<signed char, 128> hexValues = [] {
    // Built at compile time: everything starts as -1, then the digits and both letter cases are
    // filled in, so 'a' and 'A' both give 10.
    std::array<signed char, 128> values {};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit)
        values[size_t('0' + digit)] = static_cast<signed char>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values[size_t('a' + digit)] = static_cast<signed char>(10 + digit);
        values[size_t('A' + digit)] = static_cast<signed char>(10 + digit);
    }
    return values;
}();

int hexValue(char16_t u)
{
    // The bound check comes first because the table covers ASCII only; a unit of 128 or more would
    // index past its end.
    return u < hexValues.size() ? hexValues[u] : -1;
}

// Text as UTF-16 (QStringView) or as the UTF-8 of a document (QByteArrayView): the formats read
// here are ASCII, so a byte is compared as the character it is in either.
template<typename Text> char16_t unitAt(Text text, qsizetype at)
{
    if constexpr (std::is_same_v<Text, QStringView>)
        return text[at].unicode();
    else
        return char16_t(uchar(text[at]));
}

// Reads `count` decimal digits at `at`; -1 when any is not a digit.
template<typename Text> int digits(Text text, qsizetype at, int count)
{
    // Does no bounds check, so callers must have checked the length. Real results are never
    // negative, which leaves -1 free as the failure value, and the counts used here are at most 4,
    // so the value cannot overflow an int.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t u = unitAt(text, at + i);
        if (u < u'0' || u > u'9')
            return -1;
        value = value * 10 + (u - u'0');
    }
    return value;
}

void putDigits(char16_t *out, int value, int count)
{
    // Fills from the right and pads with zeros: 7 with a count of 2 becomes "07". Digits beyond
    // `count` are dropped, so the caller must keep the value within the width.
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}
} // namespace

QString uuidString(const QUuid &uuid)
{
    const QByteArray bytes = uuid.toRfc4122();
    // 32 hex digits plus 4 hyphens. The text starts uninitialised, so the loop has to write every
    // one of the 36 positions.
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which puts them at positions 8, 13, 18 and 23,
        // the same places uuidOfText() checks.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[at++] = u'-';
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out[at++] = hexDigits[byte >> 4];
        out[at++] = hexDigits[byte & 0xF];
    }
    return text;
}

namespace {

template<typename Text> std::optional<QUuid> uuidOfText(Text text)
{
    // The length test must stay first: it short-circuits the rest, and all later reads rely on
    // there being exactly 36 units.
    if (text.size() != 36 || unitAt(text, 8) != u'-' || unitAt(text, 13) != u'-' || unitAt(text, 18) != u'-'
        || unitAt(text, 23) != u'-')
        return std::nullopt;
    // Where each byte's two digits start, around the hyphens.
    constexpr qsizetype starts[16] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };
    uchar bytes[16];
    // Collects failures without branching per digit. A bad digit is -1, which has every bit set,
    // so a single one makes the result negative for good; valid digits from 0 to 15 never do.
    int invalid = 0;
    for (int byte = 0; byte < 16; ++byte) {
        const int high = hexValue(unitAt(text, starts[byte]));
        const int low = hexValue(unitAt(text, starts[byte] + 1));
        invalid |= high | low;
        // Masking avoids shifting a negative number when a digit was bad; such bytes are discarded
        // below. For "3F" this gives 3 << 4 | 15 = 63.
        bytes[byte] = uchar((high & 0xF) << 4 | (low & 0xF));
    }
    if (invalid < 0)
        return std::nullopt;
    // The RFC 4122 byte order, built in place: this runs for every transcript line read.
    return QUuid(uint(bytes[0]) << 24 | uint(bytes[1]) << 16 | uint(bytes[2]) << 8 | uint(bytes[3]),
        ushort(bytes[4] << 8 | bytes[5]), ushort(bytes[6] << 8 | bytes[7]), bytes[8], bytes[9], bytes[10], bytes[11],
        bytes[12], bytes[13], bytes[14], bytes[15]);
}

} // namespace

std::optional<QUuid> parseUuid(const QString &text)
{
    return uuidOfText(QStringView(text));
}

std::optional<QUuid> parseUuid(QByteArrayView utf8)
{
    // The size counts bytes here. A multi-byte character cannot slip through, since its bytes are
    // all 128 or more and match neither a hyphen nor a hex digit.
    return uuidOfText(utf8);
}

QString iso8601(const QDateTime &date)
{
    // Converted first, so that the fields below are UTC and the literal 'Z' is true. Fractions of
    // a second are dropped: 09:00:00.900 is written as 09:00:00Z.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // The fixed layout has room for exactly four year digits, so invalid dates and other years are
    // left to Qt's own formatting.
    if (!day.isValid() || day.year() < 0 || day.year() > 9999)
        return utc.toString(Qt::ISODate);
    QString text(20, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    putDigits(out, day.year(), 4);
    out[4] = u'-';
    putDigits(out + 5, day.month(), 2);
    out[7] = u'-';
    putDigits(out + 8, day.day(), 2);
    out[10] = u'T';
    putDigits(out + 11, time.hour(), 2);
    out[13] = u':';
    putDigits(out + 14, time.minute(), 2);
    out[16] = u':';
    putDigits(out + 17, time.second(), 2);
    out[19] = u'Z';
    return text;
}

namespace {

template<typename Text> std::optional<QDateTime> dateOfText(Text text)
{
    // Internet date-time with whole seconds and a zone: "Z" or "+hh:mm" (or "+hhmm").
    if (text.size() < 20 || unitAt(text, 4) != u'-' || unitAt(text, 7) != u'-' || unitAt(text, 10) != u'T'
        || unitAt(text, 13) != u':' || unitAt(text, 16) != u':')
        return std::nullopt;
    // The length check above guarantees 19 units of date and time plus at least one of zone, so
    // these reads stay in bounds.
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int dayOfMonth = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || dayOfMonth < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    // Digits alone do not make a date: QDate refuses 2026-02-30, and QTime refuses hour 24 or
    // second 60.
    const QDate day(year, month, dayOfMonth);
    const QTime time(hour, minute, second);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // What remains after the 19 units of date and time: 1 for "Z", 6 for "+02:30", 5 for "+0230".
    // A fraction such as ".123Z" also has length 5 but fails the sign test.
    const qsizetype zoneLength = text.size() - 19;
    const char16_t zone = unitAt(text, 19);
    if (zoneLength == 1 && zone == u'Z') {
        offsetSeconds = 0;
    } else if ((zoneLength == 6 || zoneLength == 5) && (zone == u'+' || zone == u'-')) {
        const bool colon = zoneLength == 6;
        if (colon && unitAt(text, 22) != u':')
            return std::nullopt;
        const int hours = digits(text, 20, 2);
        const int minutes = digits(text, colon ? 23 : 22, 2);
        if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59)
            return std::nullopt;
        // Signed distance from UTC, subtracted below: "+02:30" is 9000 seconds, so 09:00:00 there
        // becomes 06:30:00 UTC.
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Counted from the day's number, not through a QDateTime of the local parts: this runs twice
    // for every transcript line read.
    constexpr qint64 unixEpochJulianDay = 2440588;
    // The day difference is 64-bit, so the product is too. For 2001-01-01T00:00:00Z it is 11323
    // days * 86400 = 978307200, which equals referenceDateOffset.
    const qint64 seconds
        = (day.toJulianDay() - unixEpochJulianDay) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace

std::optional<QDateTime> parseIso8601(const QString &text)
{
    return dateOfText(QStringView(text));
}

std::optional<QDateTime> parseIso8601(QByteArrayView utf8)
{
    return dateOfText(utf8);
}

QJsonValue encodeDate(const QDateTime &date, const CodingOptions &options)
{
    switch (options.dates) {
    case DateStrategy::Iso8601:
        return iso8601(date);
    case DateStrategy::ReferenceSeconds:
        // Unlike the text form this keeps milliseconds: 1.5 seconds past the reference date is
        // 978307201.5 - 978307200 = 1.5.
        return double(date.toMSecsSinceEpoch()) / 1000.0 - double(referenceDateOffset);
    }
    return {};
}

// Absent covers both a wrong JSON type and an unreadable value; Reader::dateOf() works out which
// one it was for the error.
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
        // Beyond what a date can hold, or not finite: unreadable rather than undefined.
        return text::dateFromReferenceSeconds(value.toDouble());
    }
    }
    return std::nullopt;
}

QJsonValue parse(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The path is left empty because no key has been reached yet, so the message says "top level".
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
    // A value that is neither array nor object is written as an empty object, since toObject()
    // yields one for it.
    return QJsonDocument(value.toObject()).toJson(format);
}

Reader::Reader(const QJsonValue &value, const CodingOptions &options, QString path)
    : m_options(options)
    , m_path(std::move(path))
{
    // Uses m_path because `path` has already been moved from. Null and undefined are reported as a
    // null value, separately from a value of the wrong type.
    if (value.isNull() || value.isUndefined())
        throw DecodingError(DecodingError::Kind::ValueNotFound, m_path, QStringLiteral("expected an object"));
    if (!value.isObject())
        throw DecodingError(DecodingError::Kind::TypeMismatch, m_path, QStringLiteral("expected an object"));
    m_object = value.toObject();
}

QString Reader::pathOf(const QString &key) const
{
    // "source" inside "transcript[3]" becomes "transcript[3].source"; at the top level the key
    // stands alone, without a leading dot.
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

bool Reader::has(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull();
}

// Gives a missing key and a null one different error kinds, whereas has() and present() treat both
// as absent.
QJsonValue Reader::require(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd())
        throw DecodingError(DecodingError::Kind::KeyNotFound, pathOf(key), QStringLiteral("required"));
    if (it->isNull())
        throw DecodingError(DecodingError::Kind::ValueNotFound, pathOf(key), QStringLiteral("required"));
    return *it;
}

// Builds the error and returns it; the caller has to throw it. The same holds for mismatch().
DecodingError Reader::corrupted(const QString &key, const QString &detail) const
{
    return DecodingError(DecodingError::Kind::DataCorrupted, pathOf(key), detail);
}

DecodingError Reader::mismatch(const QString &key, const QString &expected) const
{
    return DecodingError(DecodingError::Kind::TypeMismatch, pathOf(key), QStringLiteral("expected ") + expected);
}

std::optional<QJsonValue> Reader::present(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull())
        return std::nullopt;
    return QJsonValue(*it);
}

QString Reader::stringOf(const QString &key, const QJsonValue &value) const
{
    if (!value.isString())
        throw mismatch(key, QStringLiteral("a string"));
    return value.toString();
}

QString Reader::string(const QString &key) const
{
    return stringOf(key, require(key));
}

std::optional<QString> Reader::optionalString(const QString &key) const
{
    if (const auto value = present(key))
        return stringOf(key, *value);
    return std::nullopt;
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
    // Only a missing or null key reads as absent. A value of the wrong type still throws, through
    // boolean(); the other optional readers keep the same rule.
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 Reader::integer(const QString &key) const
{
    const QJsonValue value = require(key);
    // isDouble() is true for every JSON number, including those Qt holds as 64-bit integers, so
    // whether it is whole has to be tested separately: 2.0 passes and 1.5 does not.
    if (!value.isDouble())
        throw mismatch(key, QStringLiteral("an integer"));
    const double number = value.toDouble();
    // 2^63 is not representable as qint64; reject at the boundary before converting.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        throw corrupted(key, QStringLiteral("not an integer in range"));
    // The double served only for the checks, as it rounds above 2^53: 9007199254740993 would come
    // back as 9007199254740992, while toInteger() keeps it exact. The minimum doubles as the "not
    // converted" marker; if it is the real value, converting -2^63 from the double gives the same
    // number.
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
    // Compared while still 64-bit, before narrowing, so 3000000000 is refused instead of wrapping.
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

QUuid Reader::uuidOf(const QString &key, const QJsonValue &value) const
{
    // stringOf() throws its own type error for a non-string, so the error below concerns only text
    // that is not a UUID.
    if (auto uuid = parseUuid(stringOf(key, value)))
        return *uuid;
    throw corrupted(key, QStringLiteral("not a UUID"));
}

QUuid Reader::uuid(const QString &key) const
{
    return uuidOf(key, require(key));
}

std::optional<QUuid> Reader::optionalUuid(const QString &key) const
{
    if (const auto value = present(key))
        return uuidOf(key, *value);
    return std::nullopt;
}

QDateTime Reader::date(const QString &key) const
{
    return dateOf(key, require(key));
}

QDateTime Reader::dateOf(const QString &key, const QJsonValue &value) const
{
    // Decoding comes first and the failure is sorted out afterwards: the wrong JSON type for the
    // strategy in use is a mismatch, while the right type with unusable content is corrupted.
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
    if (const auto value = present(key))
        return dateOf(key, *value);
    return std::nullopt;
}

QStringList Reader::strings(const QString &key) const
{
    const QJsonValue value = require(key);
    if (!value.isArray())
        throw mismatch(key, QStringLiteral("an array of strings"));
    QStringList result;
    const QJsonArray array = value.toArray();
    // One bad element fails the whole list, and its index is added to the path, as in "names[2]".
    // An empty array gives an empty list, which optionalStrings() keeps distinct from absent.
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
    // The class's other setters end up here. Setting a key again replaces its value, and an
    // undefined value removes the key, as QJsonObject::insert() does.
    m_object.insert(key, value);
    return *this;
}

} // namespace json

} // namespace velmora
