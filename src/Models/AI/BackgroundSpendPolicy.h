#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velmora {

// The store's pacing record of background model work for one recording.
struct BackgroundSpendSessionState
{
    // Per job key ("agenda", "rhetoric", "facilitation", "brainstorm"): the transcript's length
    // in characters when that job last ran.
    QMap<QString, int> charactersAtLastRun;
    int consecutiveEmptyBlindSpotScans = 0;
    // The probe rotation's position; the first probed scan of a call uses 1.
    int probeTick = 0;
    // Monotonic seconds when the last blind-spot attempt began.
    std::optional<double> lastBlindSpotAttemptUptime;

    friend bool operator==(const BackgroundSpendSessionState &, const BackgroundSpendSessionState &) = default;
};

namespace CopilotCadence {
// The base blind-spot cadence in seconds, whichever watches are on.
uint64_t blindSpotSeconds(bool agendaEnabled, bool factCheckEnabled, bool rhetoricEnabled, bool facilitationEnabled);
} // namespace CopilotCadence

namespace BackgroundSpendPolicy {
// The rotated watches, one per five-minute tick of call time.
const QStringList &watchRotation();
// The interval after a run of empty scans: doubling from the second, never above `cap` nor
// below `base`.
uint64_t blindSpotInterval(int consecutiveEmptyScans, uint64_t base, uint64_t cap);
// Whole seconds still to wait before the next scan; the whole cadence before the first attempt.
uint64_t blindSpotWaitSeconds(uint64_t cadence, std::optional<double> lastAttemptUptime, double nowUptime);
// The rotated watch whose turn a tick (counted from 1) is.
QString watch(int forTick);
} // namespace BackgroundSpendPolicy

namespace BlindSpotProbeRotation {
const QStringList &lensIDs();
// The lens ids of one scan: `count` (1 to 7) ids from position `at`, wrapping.
QStringList probeIDs(int at, int count);
QString lensBrief(const QString &id);
// The briefs of the ids, one per line.
QString lensBriefs(const QStringList &ids);
} // namespace BlindSpotProbeRotation

} // namespace velmora
