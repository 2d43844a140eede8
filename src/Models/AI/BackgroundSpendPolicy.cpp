/*
 * Decides how often background scans run and what each one looks at. The interval functions
 * compute a pause from the number of empty scans and the time of the last attempt, while watch()
 * and probeIDs() map a running tick to a place in a fixed list. No counters are held here: the
 * caller passes them in, so equal arguments give equal results. The lists are built on first use
 * and never change afterwards.
 */
#include "Models/AI/BackgroundSpendPolicy.h"

#include <QHash>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

uint64_t CopilotCadence::blindSpotSeconds(bool, bool, bool, bool)
{
    return 120;
}

const QStringList &BackgroundSpendPolicy::watchRotation()
{
    static const QStringList rotation { u"agenda"_s, u"rhetoric"_s, u"facilitation"_s };
    return rotation;
}

uint64_t BackgroundSpendPolicy::blindSpotInterval(int consecutiveEmptyScans, uint64_t base, uint64_t cap)
{
    if (consecutiveEmptyScans <= 0)
        return base;
    // The shift grows from 0 to 3 and then stays there. With a base of 120 and a cap of 600, one
    // to four empty scans give 120, 240, 480 and 600, the last one cut from 960.
    const int shift = std::min(consecutiveEmptyScans, 4) - 1;
    // base is a cadence in seconds: shifting by at most 3 cannot overflow for any sane value,
    // but saturate rather than wrap for the others.
    const uint64_t scaled = base > (UINT64_MAX >> shift) ? UINT64_MAX : base << shift;
    // The base is applied last and therefore wins when the cap is smaller than the base.
    return std::max(std::min(scaled, cap), base);
}

uint64_t BackgroundSpendPolicy::blindSpotWaitSeconds(
    uint64_t cadence, std::optional<double> lastAttemptUptime, double nowUptime)
{
    if (!lastAttemptUptime)
        return cadence;
    const double wait = *lastAttemptUptime + double(cadence) - nowUptime;
    // The negated test also sends a NaN to 0, which must not reach the integer conversion below.
    if (!(wait > 0.0))
        return 0;
    // Rounding up keeps the scan from starting early: a last attempt at 100, a cadence of 120 and
    // a present time of 150.5 leave 69.5, returned as 70.
    return uint64_t(std::ceil(wait));
}

QString BackgroundSpendPolicy::watch(int forTick)
{
    const QStringList &rotation = watchRotation();
    if (rotation.isEmpty())
        return u"agenda"_s;
    const int size = int(rotation.size());
    // Adding the size before the second remainder keeps the index in range for ticks below 1,
    // where the C++ remainder is negative. Ticks 1 and 4 give index 0, and tick 0 gives index 2.
    const int index = ((forTick - 1) % size + size) % size;
    return rotation[index];
}

namespace {

struct ProbeLens
{
    QString id;
    QString brief;
};

// The order of this table is the order of the rotation, because lensIDs() is derived from it. The
// ids also serve as the lookup keys of lensBrief().
const QList<ProbeLens> &probeLenses()
{
    static const QList<ProbeLens> lenses {
        { u"brainstorm"_s,
            u"Probe lens: Brainstorm \u2014 novel angles and parked ideas that advance the goal; mix kinds."_s },
        { u"whattoask"_s,
            u"Probe lens: What To Ask \u2014 sharp questions that expose unsettled assumptions; prefer kind=question."_s },
        { u"risks"_s,
            u"Probe lens: Risks \u2014 material downsides, blockers, and unsupported claims; prefer kind=risk."_s },
        { u"unresolved"_s,
            u"Probe lens: Unresolved \u2014 open loops, parked decisions, missing owners; prefer kind=missing_info or advice."_s },
        { u"factcheck"_s,
            u"Probe lens: Fact-check \u2014 claims that need evidence or contradict attached sources; prefer kind=risk or missing_info."_s },
        { u"advice"_s, u"Probe lens: Advice \u2014 concrete next moves tied to the goal; prefer kind=advice."_s },
        { u"dispute"_s,
            u"Probe lens: Dispute \u2014 contradictions with prior agreements or attached context; prefer kind=risk or question."_s },
    };
    return lenses;
}

} // namespace

const QStringList &BlindSpotProbeRotation::lensIDs()
{
    static const QStringList ids = [] {
        QStringList out;
        for (const ProbeLens &lens : probeLenses())
            out.append(lens.id);
        return out;
    }();
    return ids;
}

QStringList BlindSpotProbeRotation::probeIDs(int at, int count)
{
    const QStringList &ids = lensIDs();
    const int size = int(ids.size());
    if (size == 0)
        return { u"brainstorm"_s };
    // A count outside the range is clamped, so 0 gives one id and 20 gives all seven.
    const int want = std::max(1, std::min(size, count));
    QStringList out;
    // From position 6 with a count of 3 the indexes are 5, 6 and 0: advice, dispute, brainstorm.
    // The bound ends the loop even if repeated ids in the table kept the wanted number out of
    // reach.
    for (int i = 0; i < 2 * size; ++i) {
        // 64-bit so a tick near the integer limit still wraps correctly.
        const qint64 position = ((qint64(at) + i - 1) % size + size) % size;
        const QString &id = ids[int(position)];
        if (!out.contains(id))
            out.append(id);
        if (out.size() >= want)
            break;
    }
    if (out.isEmpty())
        out.append(u"brainstorm"_s);
    return out;
}

QString BlindSpotProbeRotation::lensBrief(const QString &id)
{
    for (const ProbeLens &lens : probeLenses())
        if (lens.id == id)
            return lens.brief;
    // An id that is not in the table still gets a brief, a general one that names the id.
    return u"Probe lens: "_s + id + u" \u2014 surface high-signal ridav uzivu for this angle."_s;
}

QString BlindSpotProbeRotation::lensBriefs(const QStringList &ids)
{
    QStringList briefs;
    for (const QString &id : ids)
        briefs.append(lensBrief(id));
    return briefs.join(u'\n');
}

} // namespace velmora
