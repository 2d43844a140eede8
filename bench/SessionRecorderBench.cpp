// Usage events are marked for the session log from whichever thread reports them, under the
// recorder's one lock. Eight threads recording at once against the bare work they share: the same
// bounded list behind one mutex, each thread appending a ready-made mark (goal: at most 2×). Each
// also on one thread; the rendering of a mark alone, which reading the marks does once a slot; and
// that read of a full ring, which the store makes once a call.
#include "Diagnostics/AnalyticsEvent.h"
#include "Diagnostics/SessionLog.h"

#include <QList>
#include <QMutex>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void BM_Record(benchmark::State &state)
{
    static SessionBehaviourRecorder recorder;
    const AnalyticsEvent event = AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::pauseResume);
    for (auto _ : state)
        recorder.record(event);
    if (state.thread_index() == 0)
        state.counters["marks"] = double(recorder.marks().size());
}
BENCHMARK(BM_Record)->Threads(8)->UseRealTime();
BENCHMARK(BM_Record)->Threads(1)->UseRealTime();

// What reading the marks renders for each slot: the name and the detail text.
void BM_BuildMark(benchmark::State &state)
{
    const AnalyticsEvent event = AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::pauseResume);
    for (auto _ : state) {
        SessionLog::BehaviourMark mark { QDateTime::currentDateTimeUtc(), event.name(), SessionLog::detailOf(event) };
        benchmark::DoNotOptimize(mark);
    }
}
BENCHMARK(BM_BuildMark)->Threads(8)->UseRealTime();
BENCHMARK(BM_BuildMark)->Threads(1)->UseRealTime();

void BM_ReadFullRing(benchmark::State &state)
{
    SessionBehaviourRecorder recorder;
    for (qsizetype i = 0; i < SessionBehaviourRecorder::capacity; ++i)
        recorder.record(AnalyticsEvent::sessionEnded(DurationBucket::under15m, true, false));
    for (auto _ : state)
        benchmark::DoNotOptimize(recorder.marks());
}
BENCHMARK(BM_ReadFullRing)->Unit(benchmark::kMicrosecond);

void BM_BareMutexAppend(benchmark::State &state)
{
    static QMutex lock;
    static QList<SessionLog::BehaviourMark> marks;
    const SessionLog::BehaviourMark mark { QDateTime::currentDateTimeUtc(), u"feature_used"_s,
        u"feature=pause_resume"_s };
    for (auto _ : state) {
        const QMutexLocker locker(&lock);
        marks.append(mark);
        if (marks.size() > SessionBehaviourRecorder::capacity)
            marks.remove(0, marks.size() - SessionBehaviourRecorder::capacity);
    }
}
BENCHMARK(BM_BareMutexAppend)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareMutexAppend)->Threads(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
