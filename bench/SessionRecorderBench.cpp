// Usage events are marked for the session log from whichever thread reports them, under the
// recorder's one lock. Eight threads recording at once against the bare work they share: the same
// bounded list behind one mutex, each thread appending a ready-made mark (goal: at most 2×). Each
// also on one thread, and the building of a mark alone, which every record does outside the lock.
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

// What each record builds outside the lock, alone: the time, the name and the detail text.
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
