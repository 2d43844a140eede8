#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// How often the live summary refreshes during a call.
struct LiveSummaryCadence
{
    enum Value { adaptive, everyFiveMinutes, everyTenMinutes, everyFifteenMinutes, manual };
    Value value;
    constexpr LiveSummaryCadence(Value v)
        : value(v)
    { }

    QString rawValue() const; // "adaptive", "5m", "10m", "15m", "manual"
    static std::optional<LiveSummaryCadence> fromRawValue(const QString &raw);
    static QList<LiveSummaryCadence> allCases();
    // The seconds between automatic checks; none for the adaptive and manual cadences.
    std::optional<int> intervalSeconds() const;
    // "Adaptive", "Every 5 min", "Every 10 min", "Every 15 min", "Manual".
    QString compactTitle() const;
    // What the cadence means for the user, one sentence.
    QString consequence() const;
    friend bool operator==(LiveSummaryCadence, LiveSummaryCadence) = default;
};

} // namespace velmora
