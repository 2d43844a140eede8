#include "Net/OAuth/OAuthTokenAnswer.h"

#include "Net/HttpExchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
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

QString wait(qint64 seconds)
{
    if (seconds <= 1)
        return u"1 second"_s;
    if (seconds < 120)
        return u"%1 seconds"_s.arg(seconds);
    return u"%1 minutes"_s.arg((seconds + 59) / 60);
}

} // namespace

QString errorCode(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue error = document.object().value(u"error"_s);
    return error.isString() ? error.toString() : QString();
}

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
    // Whole seconds, at most a day's worth of digits taken at their word.
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (text.size() > 9)
            return std::nullopt;
        return text.toLongLong();
    }
    // The HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT"), always in GMT and in English.
    if (!text.endsWith(" GMT"))
        return std::nullopt;
    const QDateTime local
        = QLocale::c().toDateTime(QString::fromLatin1(text.chopped(4)), u"ddd, dd MMM yyyy HH:mm:ss"_s);
    if (!local.isValid())
        return std::nullopt;
    const QDateTime at(local.date(), local.time(), QTimeZone::utc());
    return std::max<qint64>(0, now.secsTo(at));
}

bool isPage(const Answer &answer)
{
    QJsonParseError parseError;
    QJsonDocument::fromJson(answer.body, &parseError);
    return parseError.error != QJsonParseError::NoError;
}

bool isPassing(const Answer &answer)
{
    const int status = answer.status.value_or(0);
    return status == 429 || status == 408 || (status >= 300 && status <= 399) || status >= 500
        || (status >= 200 && status <= 299 && isPage(answer));
}

OAuthServiceUnavailableError passingFailure(const QString &where, const Answer &answer, const QDateTime &now)
{
    const int status = answer.status.value_or(0);
    const std::optional<qint64> waitSeconds = retryAfterSeconds(answer.retryAfter, now);
    const QString code = Http::boundedMessage(errorCode(answer.body));
    const auto tryAgain = [&](const QString &otherwise) {
        return waitSeconds && *waitSeconds > 0 ? u"Try again in "_s + wait(*waitSeconds) + u"."_s : otherwise;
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
    if (code == u"temporarily_unavailable"_s || code == u"server_error"_s || status >= 500)
        return OAuthServiceUnavailableError(where
                + u" is not answering right now (%1). "_s.arg(code.isEmpty() ? u"HTTP %1"_s.arg(status) : code)
                + tryAgain(u"Try again later."_s),
            waitSeconds);
    if (status >= 200 && status <= 299 && answer.body.trimmed().isEmpty())
        return OAuthServiceUnavailableError(where + u" sent an empty answer to the sign-in. Try again."_s);
    if (code.isEmpty() && isPage(answer))
        return OAuthServiceUnavailableError(where
            + u" answered with a web page instead of a sign-in answer, as a network's sign-in page does. If the "_s
              u"network asks you to sign in, do that, then try again."_s);
    return OAuthServiceUnavailableError(where
        + u" could not complete the sign-in (%1). Try again."_s.arg(code.isEmpty() ? u"HTTP %1"_s.arg(status) : code));
}

} // namespace OAuthTokenAnswer

} // namespace velmora
