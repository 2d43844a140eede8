/*
 * Maps each refresh cadence to its raw string, its interval and its wording for the user. The
 * timed cadences derive their wording from intervalSeconds(), so a changed interval carries
 * through to the text, though not to the raw string.
 */
#include "LiveSummaryCadence.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString LiveSummaryCadence::rawValue() const
{
    switch (value) {
    case adaptive:
        return u"adaptive"_s;
    case everyFiveMinutes:
        return u"5m"_s;
    case everyTenMinutes:
        return u"10m"_s;
    case everyFifteenMinutes:
        return u"15m"_s;
    case manual:
        return u"manual"_s;
    }
    return {};
}

// Searches allCases() by rawValue(), so a cadence missing from that list cannot be read back. The
// match is exact: "5M" or an unknown string gives nothing.
std::optional<LiveSummaryCadence> LiveSummaryCadence::fromRawValue(const QString &raw)
{
    for (const LiveSummaryCadence cadence : allCases()) {
        if (cadence.rawValue() == raw)
            return cadence;
    }
    return std::nullopt;
}

QList<LiveSummaryCadence> LiveSummaryCadence::allCases()
{
    return { adaptive, everyFiveMinutes, everyTenMinutes, everyFifteenMinutes, manual };
}

std::optional<int> LiveSummaryCadence::intervalSeconds() const
{
    switch (value) {
    case everyFiveMinutes:
        return 300;
    case everyTenMinutes:
        return 600;
    case everyFifteenMinutes:
        return 900;
    case adaptive:
    case manual:
        break;
    }
    return std::nullopt;
}

QString LiveSummaryCadence::compactTitle() const
{
    if (const std::optional<int> interval = intervalSeconds())
        return u"Every "_s + QString::number(*interval / 60) + u" min"_s;
    return value == manual ? u"Manual"_s : u"Adaptive"_s;
}

QString LiveSummaryCadence::consequence() const
{
    if (const std::optional<int> interval = intervalSeconds()) {
        // Integer division is exact for the present intervals: 300, 600 and 900 seconds give 12, 6
        // and 4 checks. An interval that does not divide 3600 would be rounded down.
        return u"At most "_s + QString::number(3600 / *interval)
            + u" automatic checks/hour, and only after new speech."_s;
    }
    if (value == manual)
        return u"No automatic checks. Refresh only when you choose."_s;
    return u"Checks about once a minute after meaningful new speech."_s;
}

} // namespace velmora
