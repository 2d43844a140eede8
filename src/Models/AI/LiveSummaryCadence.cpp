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

} // namespace velmora
