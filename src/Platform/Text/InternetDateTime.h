#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

namespace velmora::text {

// The internet date-time form of ISO 8601, exactly: "2024-03-05T10:15:30Z" or with an offset
// "+01:00", upper-case T and Z. Qt::ISODate is looser (a space or a missing zone, fractions where
// none are allowed), so exports are read with this instead.
enum class FractionalSeconds {
    refused,
    required,
};

// None when `text` is not in the form or names no real instant (month 13, 25:00, a leap second).
// With `required`, one or more digits after the seconds' dot; kept to the millisecond.
std::optional<QDateTime> internetDateTime(QStringView text, FractionalSeconds fraction);

} // namespace velmora::text

namespace velmora::text {

// The one conversion of a stored or received number of seconds to a date. Seconds since
// 1970-01-01T00:00:00Z, kept to the millisecond; none when not finite or outside the years 1 to
// 9999, the dates every stored form can write back (a number like 1e300 is no date, and a cast
// of it to an integer would be undefined).
std::optional<QDateTime> dateFromUnixSeconds(double seconds);
// The same, of seconds since 2001-01-01T00:00:00Z, the reference date of the plain stored records.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

} // namespace velmora::text
