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

// Seconds since 1970-01-01T00:00:00Z as read from JSON, kept to the millisecond; none beyond the
// ±100,000,000-day range a date can sensibly hold (a number like 1e300 is no date).
std::optional<QDateTime> dateFromUnixSeconds(double seconds);

} // namespace velmora::text
