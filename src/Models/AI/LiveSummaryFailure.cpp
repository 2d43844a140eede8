/*
 * Builds the errors for a live summary that failed and words them for the user. Each static
 * factory picks a kind, goes through the private constructor and then stores the details that kind
 * carries. Two texts come from a failure: a short name handed to Error at construction, and a
 * sentence made on demand by LiveSummaryTexts::message. That function takes the current time as an
 * argument, so userMessage() just supplies the system clock, and a cooldown can be worded for any
 * other moment.
 */
#include "LiveSummaryFailure.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Has no default case, so a compiler that checks enum switches can point out a kind added later. A
// value outside the enum gets an empty name.
QString liveSummaryFailureName(LiveSummaryFailure::Kind kind)
{
    switch (kind) {
    case LiveSummaryFailure::Kind::cadenceLimited:
        return u"live summary cooling down"_s;
    case LiveSummaryFailure::Kind::policyLimited:
        return u"live summary refresh policy refusal"_s;
    case LiveSummaryFailure::Kind::http:
        return u"live summary HTTP failure"_s;
    case LiveSummaryFailure::Kind::noBackend:
        return u"live summary without a backend"_s;
    case LiveSummaryFailure::Kind::notSignedIn:
        return u"live summary without an account token"_s;
    case LiveSummaryFailure::Kind::unsupportedAnalysisProfile:
        return u"live summary profile not honoured"_s;
    }
    return {};
}

} // namespace

LiveSummaryFailure::LiveSummaryFailure(Kind kind)
    : Error(liveSummaryFailureName(kind))
    , m_kind(kind)
{ }

LiveSummaryFailure LiveSummaryFailure::cadenceLimited(std::optional<QDateTime> eligibleAt)
{
    LiveSummaryFailure failure(Kind::cadenceLimited);
    failure.m_eligibleAt = std::move(eligibleAt);
    return failure;
}

// message() answers this kind with the generic sentence, so the dates, status and cadence are
// there for callers to read through the getters.
LiveSummaryFailure LiveSummaryFailure::policyLimited(std::optional<QDateTime> automaticEligibleAt,
    std::optional<QDateTime> retryNotBefore, int status, std::optional<int> cadence)
{
    LiveSummaryFailure failure(Kind::policyLimited);
    failure.m_automaticEligibleAt = std::move(automaticEligibleAt);
    failure.m_retryNotBefore = std::move(retryNotBefore);
    failure.m_status = status;
    failure.m_cadence = cadence;
    return failure;
}

LiveSummaryFailure LiveSummaryFailure::http(int status)
{
    LiveSummaryFailure failure(Kind::http);
    failure.m_status = status;
    return failure;
}

LiveSummaryFailure LiveSummaryFailure::noBackend()
{
    return LiveSummaryFailure(Kind::noBackend);
}

LiveSummaryFailure LiveSummaryFailure::notSignedIn()
{
    return LiveSummaryFailure(Kind::notSignedIn);
}

LiveSummaryFailure LiveSummaryFailure::unsupportedAnalysisProfile()
{
    return LiveSummaryFailure(Kind::unsupportedAnalysisProfile);
}

QString LiveSummaryFailure::userMessage() const
{
    return LiveSummaryTexts::message(*this, QDateTime::currentDateTimeUtc());
}

// Leaves the base Error out of the comparison. QDateTime compares moments, so 12:00 UTC equals
// 14:00 at UTC+2.
bool LiveSummaryFailure::operator==(const LiveSummaryFailure &other) const
{
    return m_kind == other.m_kind && m_eligibleAt == other.m_eligibleAt
        && m_automaticEligibleAt == other.m_automaticEligibleAt && m_retryNotBefore == other.m_retryNotBefore
        && m_status == other.m_status && m_cadence == other.m_cadence;
}

namespace LiveSummaryTexts {

QString message(const std::exception &error, const QDateTime &now)
{
    const QString generic = u"The briefing could not be refreshed."_s;
    // The pointer form of the cast gives null for any other exception type instead of throwing.
    const auto *failure = dynamic_cast<const LiveSummaryFailure *>(&error);
    if (!failure)
        return generic;
    switch (failure->kind()) {
    case LiveSummaryFailure::Kind::cadenceLimited:
        return cooldownMessage(failure->eligibleAt(), u"Live Summary is cooling down"_s, now);
    case LiveSummaryFailure::Kind::policyLimited:
        return generic;
    case LiveSummaryFailure::Kind::http:
        // Same sentence as notSignedIn. Statuses not tested here, such as 500 or 0, end in the
        // generic text.
        if (failure->status() == 401 || failure->status() == 403)
            return u"Sign in to use the live briefing."_s;
        if (failure->status() == 503)
            return u"The briefing is temporarily unavailable. Please try again shortly."_s;
        return generic;
    case LiveSummaryFailure::Kind::noBackend:
        return u"No backend is configured, so the briefing cannot run."_s;
    case LiveSummaryFailure::Kind::notSignedIn:
        return u"Sign in to use the live briefing."_s;
    case LiveSummaryFailure::Kind::unsupportedAnalysisProfile:
        return u"This version of Live Summary doesn't support that lens or language yet. Your last briefing is still shown."_s;
    }
    return generic;
}

QString cooldownMessage(const std::optional<QDateTime> &until, const QString &prefix, const QDateTime &now)
{
    // An invalid date is treated like a missing one, so the sentence never ends in an empty time.
    if (!until || !until->isValid())
        return prefix + u". Try again shortly."_s;
    const QLocale locale;
    const QDateTime local = until->toLocalTime();
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    // Both sides are converted to local time before the dates are compared. At UTC+2, an end of
    // 23:30 UTC is 01:30 the next day, so at 21:00 UTC (23:00 local) the date is shown although
    // the UTC dates agree.
    const bool today = local.date() == now.toLocalTime().date();
    const QString when = today ? time : locale.toString(local.date(), QLocale::ShortFormat) + u' ' + time;
    return prefix + u". Try again after "_s + when + u"."_s;
}

} // namespace LiveSummaryTexts

} // namespace velmora
