#include "Platform/Text/InternetDateTime.h"

#include <QTimeZone>

#include <cmath>

namespace velmora::text {

namespace {

// Reads `count` ASCII digits at `at`, moving past them; -1 when any is not a digit.
int digits(QStringView text, qsizetype &at, qsizetype count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t unit = text.at(at + i).unicode();
        if (unit < u'0' || unit > u'9')
            return -1;
        value = value * 10 + (unit - u'0');
    }
    at += count;
    return value;
}

bool expect(QStringView text, qsizetype &at, char16_t unit)
{
    if (at >= text.size() || text.at(at).unicode() != unit)
        return false;
    ++at;
    return true;
}

} // namespace

std::optional<QDateTime> internetDateTime(QStringView text, FractionalSeconds fraction)
{
    qsizetype at = 0;
    const int year = digits(text, at, 4);
    if (year < 0 || !expect(text, at, u'-'))
        return std::nullopt;
    const int month = digits(text, at, 2);
    if (month < 0 || !expect(text, at, u'-'))
        return std::nullopt;
    const int day = digits(text, at, 2);
    if (day < 0 || !expect(text, at, u'T'))
        return std::nullopt;
    const int hour = digits(text, at, 2);
    if (hour < 0 || !expect(text, at, u':'))
        return std::nullopt;
    const int minute = digits(text, at, 2);
    if (minute < 0 || !expect(text, at, u':'))
        return std::nullopt;
    const int second = digits(text, at, 2);
    if (second < 0)
        return std::nullopt;
    int millisecond = 0;
    if (fraction == FractionalSeconds::required) {
        if (!expect(text, at, u'.'))
            return std::nullopt;
        qsizetype read = 0;
        for (; at < text.size() && text.at(at).unicode() >= u'0' && text.at(at).unicode() <= u'9'; ++at, ++read)
            if (read < 3)
                millisecond = millisecond * 10 + (text.at(at).unicode() - u'0');
        if (read == 0)
            return std::nullopt;
        for (; read < 3; ++read)
            millisecond *= 10;
    }
    if (at >= text.size())
        return std::nullopt;
    int offsetSeconds = 0;
    if (expect(text, at, u'Z')) {
    } else if (text.at(at) == u'+' || text.at(at) == u'-') {
        const int sign = text.at(at) == u'-' ? -1 : 1;
        ++at;
        const int offsetHours = digits(text, at, 2);
        if (offsetHours < 0 || offsetHours > 23 || !expect(text, at, u':'))
            return std::nullopt;
        const int offsetMinutes = digits(text, at, 2);
        if (offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millisecond);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

} // namespace velmora::text

namespace velmora::text {

std::optional<QDateTime> dateFromUnixSeconds(double seconds)
{
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z; a NaN fails both comparisons.
    constexpr qint64 earliestMilliseconds = -62'135'596'800'000;
    constexpr qint64 latestMilliseconds = 253'402'300'799'999;
    const double milliseconds = std::round(seconds * 1000);
    if (!(milliseconds >= double(earliestMilliseconds) && milliseconds <= double(latestMilliseconds)))
        return std::nullopt;
    // Qt::UTC rather than a UTC time zone: comparisons then skip the zone machinery.
    return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::UTC);
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    constexpr double referenceDateUnixSeconds = 978'307'200;
    return dateFromUnixSeconds(seconds + referenceDateUnixSeconds);
}

} // namespace velmora::text
