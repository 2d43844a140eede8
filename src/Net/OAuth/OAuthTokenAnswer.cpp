/*
 * Reads a token endpoint's answer that brought no token and words it for the user. `errorCode` and
 * `isPage` look at the body, `retryAfterSeconds` at the header, and `refusesCredential` and
 * `isPassing` sort the answer by status and code. `passingFailure` builds on these and walks
 * through the cases from the most specific to the most general, returning the error for its caller
 * to throw. Nothing here keeps state between calls, and the current time is handed in as `now`.
 */
#include "Net/OAuth/OAuthTokenAnswer.h"

#include "Net/HttpExchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

OAuthServiceUnavailableError::OAuthServiceUnavailableError(QString message, std::optional<qint64> retryAfterSeconds)
    : Error(std::move(message))
    , m_retryAfterSeconds(retryAfterSeconds)
{ }

namespace OAuthTokenAnswer {

namespace {

// The date an HTTP-date names, in any of its three forms (RFC 9110, 5.6.7); names are case-sensitive.
std::optional<QDateTime> httpDate(const QString &text, const QDateTime &now)
{
    // The weekday is a non-capturing group, while the month adds one capture and the time three.
    // The capture numbers used below depend on this.
    static const QString day = u"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)"_s;
    static const QString month = u"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"_s;
    static const QString time = u"([0-9]{2}):([0-9]{2}):([0-9]{2})"_s;
    // "Sun, 06 Nov 1994 08:49:37 GMT": day, month, year, time.
    static const QRegularExpression fixdate(
        u"^"_s + day + u", ([0-9]{2}) "_s + month + u" ([0-9]{4}) "_s + time + u" GMT$"_s);
    // "Sunday, 06-Nov-94 08:49:37 GMT": day, month, two-digit year, time.
    static const QRegularExpression rfc850(u"^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), "_s
                                           u"([0-9]{2})-"_s
        + month + u"-([0-9]{2}) "_s + time + u" GMT$"_s);
    // "Sun Nov  6 08:49:37 1994": month, day (a space before one digit), time, year.
    static const QRegularExpression asctime(
        u"^"_s + day + u" "_s + month + u" ( [0-9]|[0-9]{2}) "_s + time + u" ([0-9]{4})$"_s);
    int year = 0;
    QString monthName;
    int dayNumber = 0;
    QStringList clock;
    if (const QRegularExpressionMatch m = fixdate.match(text); m.hasMatch()) {
        dayNumber = m.captured(1).toInt();
        monthName = m.captured(2);
        year = m.captured(3).toInt();
        clock = { m.captured(4), m.captured(5), m.captured(6) };
    } else if (const QRegularExpressionMatch m = rfc850.match(text); m.hasMatch()) {
        dayNumber = m.captured(1).toInt();
        monthName = m.captured(2);
        // A two-digit year more than 50 years ahead is the latest past year with those digits.
        const int thisYear = now.date().year();
        // With `now` in 2026, "94" first gives 2094, which is beyond 2076 and becomes 1994; "70"
        // gives 2070 and stays.
        year = thisYear - thisYear % 100 + m.captured(3).toInt();
        if (year > thisYear + 50)
            year -= 100;
        clock = { m.captured(4), m.captured(5), m.captured(6) };
    } else if (const QRegularExpressionMatch m = asctime.match(text); m.hasMatch()) {
        monthName = m.captured(1);
        dayNumber = m.captured(2).trimmed().toInt();
        clock = { m.captured(3), m.captured(4), m.captured(5) };
        year = m.captured(6).toInt();
    } else {
        return std::nullopt;
    }
    static const QStringList months { u"Jan"_s, u"Feb"_s, u"Mar"_s, u"Apr"_s, u"May"_s, u"Jun"_s, u"Jul"_s, u"Aug"_s,
        u"Sep"_s, u"Oct"_s, u"Nov"_s, u"Dec"_s };
    // The patterns admit only the twelve listed names, so the index is always found; "Nov" has
    // index 10 and gives month 11.
    const QDate date(year, int(months.indexOf(monthName)) + 1, dayNumber);
    // A leap second reads as the second before it.
    const QTime at(clock[0].toInt(), clock[1].toInt(), std::min(clock[2].toInt(), 59));
    // The patterns check only the digits' shape, so "31 Feb" or an hour of 25 gets this far and is
    // refused here.
    if (!date.isValid() || !at.isValid())
        return std::nullopt;
    return QDateTime(date, at, QTimeZone::utc());
}

} // namespace

// An empty result stands for every way of having no code: a body that does not parse, one that is
// not an object, or an "error" that is not a string.
QString errorCode(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue error = document.object().value(u"error"_s);
    return error.isString() ? error.toString() : QString();
}

// Either sign is enough: a 401 without any code, or a 400 whose code is "invalid_grant". Without a
// status only the code counts, and it must match exactly, case included.
bool refusesCredential(std::optional<int> status, const QString &errorCode)
{
    static const QSet<QString> refusals { u"invalid_grant"_s, u"invalid_client"_s, u"unauthorized_client"_s };
    return status == 401 || refusals.contains(errorCode);
}

std::optional<qint64> retryAfterSeconds(const QByteArray &header, const QDateTime &now)
{
    const QByteArray text = header.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Whole seconds: up to nine digits (some 31 years) are taken at their word.
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Ten digits or more give no wait at all rather than a shortened one.
        if (text.size() > 9)
            return std::nullopt;
        return text.toLongLong();
    }
    const std::optional<QDateTime> at = httpDate(QString::fromLatin1(text), now);
    if (!at)
        return std::nullopt;
    // A date already past gives 0, not none; `passingFailure` then uses its general advice instead
    // of naming a wait.
    return std::max<qint64>(0, now.secsTo(*at));
}

// Each unit starts at two of its kind, so the plural is always right. Waits round up so that the
// text never names too short a time: 119 stays "119 seconds", 120 is "2 minutes" and 121 is "3
// minutes". Zero and negative waits read as "1 second".
QString readableWait(qint64 seconds)
{
    constexpr qint64 minute = 60;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    const auto rounded = [seconds](qint64 unit) { return (seconds + unit - 1) / unit; };
    if (seconds <= 1)
        return u"1 second"_s;
    if (seconds < 2 * minute)
        return u"%1 seconds"_s.arg(seconds);
    if (seconds < 2 * hour)
        return u"%1 minutes"_s.arg(rounded(minute));
    if (seconds < 2 * day)
        return u"%1 hours"_s.arg(rounded(hour));
    if (seconds <= 30 * day)
        return u"%1 days"_s.arg(rounded(day));
    return u"more than a month"_s;
}

// An empty body does not parse either and so counts as a page. A JSON array does not, although it
// holds no error code.
bool isPage(const Answer &answer)
{
    QJsonParseError parseError;
    QJsonDocument::fromJson(answer.body, &parseError);
    return parseError.error != QJsonParseError::NoError;
}

// A missing status becomes 0, which falls in none of the ranges, so no answer at all is not
// passing. A 4xx other than 408 and 429 is not passing either, even if its body is a page.
bool isPassing(const Answer &answer)
{
    const int status = answer.status.value_or(0);
    return status == 429 || status == 408 || (status >= 300 && status <= 399) || status >= 500
        || (status >= 200 && status <= 299 && isPage(answer));
}

// This does not check that the answer refuses nothing; it words whatever it is given. The order of
// the cases matters, as several can fit one answer.
OAuthServiceUnavailableError passingFailure(const QString &where, const Answer &answer, const QDateTime &now)
{
    const int status = answer.status.value_or(0);
    const std::optional<qint64> waitSeconds = retryAfterSeconds(answer.retryAfter, now);
    // The code is the server's own text and goes into the message, so its length is bounded first.
    const QString code = Http::boundedMessage(errorCode(answer.body));
    // A wait of 120 gives "Try again in 2 minutes."; no wait, or one of 0, gives the text passed
    // in.
    const auto tryAgain = [&](const QString &otherwise) {
        return waitSeconds && *waitSeconds > 0 ? u"Try again in "_s + readableWait(*waitSeconds) + u"."_s : otherwise;
    };
    if (status == 429)
        return OAuthServiceUnavailableError(
            where + u" is limiting sign-in requests (HTTP 429). "_s + tryAgain(u"Try again in a few minutes."_s),
            waitSeconds);
    if (status == 408)
        return OAuthServiceUnavailableError(where + u" took too long to answer (HTTP 408). Try again."_s);
    if (status >= 300 && status <= 399)
        return OAuthServiceUnavailableError(where
            + u" sent the request on to another page (HTTP %1) instead of "_s
              u"answering it, as a network's sign-in page does. If the network "_s
              u"asks you to sign in, do that, then try again."_s.arg(status));
    // The code counts whatever the status, so a 400 with "server_error" also reads as a server
    // that is away.
    if (code == u"temporarily_unavailable"_s || code == u"server_error"_s || status >= 500)
        return OAuthServiceUnavailableError(where
                + u" is not answering right now (%1). "_s.arg(code.isEmpty() ? u"HTTP %1"_s.arg(status) : code)
                + tryAgain(u"Try again later."_s),
            waitSeconds);
    // Must come before the page case, because `isPage` is also true for an empty body.
    if (status >= 200 && status <= 299 && answer.body.trimmed().isEmpty())
        return OAuthServiceUnavailableError(where + u" sent an empty answer to the sign-in. Try again."_s);
    if (code.isEmpty() && isPage(answer))
        return OAuthServiceUnavailableError(where
            + u" answered with a web page instead of a sign-in answer, as a network's sign-in page does. If the "_s
              u"network asks you to sign in, do that, then try again."_s);
    // What is left of the 2xx answers is JSON that names no error.
    if (status >= 200 && status <= 299 && code.isEmpty())
        return OAuthServiceUnavailableError(where + u" sent a sign-in answer without a token. Try again."_s);
    return OAuthServiceUnavailableError(where
        + u" could not complete the sign-in (%1). Try again."_s.arg(code.isEmpty() ? u"HTTP %1"_s.arg(status) : code));
}

} // namespace OAuthTokenAnswer

} // namespace velmora
