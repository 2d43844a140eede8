// Open commitments and repeated promises over a thousand saved one-hour calls, each with a
// follow-up of six action items (a third of them promised again in later calls). Goal: both under
// 10 ms. The calls carry their transcripts, which neither pass may read.
#include "Models/OpenCommitments.h"
#include "Models/Persistence/SavedSession.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QList<SavedSession> &calls()
{
    static const QList<SavedSession> sessions = [] {
        const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        QList<SavedSession> list;
        for (int i = 0; i < 1000; ++i) {
            SavedSession session;
            session.id = QUuid::createUuid();
            session.title = u"Weekly sync with team %1"_s.arg(i % 40);
            session.startedAt = start.addSecs(qint64(i) * 3600 * 7);
            for (int line = 0; line < 600; ++line)
                session.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                    u"We agreed to move the rollout review to Friday, line %1."_s.arg(line),
                    session.startedAt.addSecs(line * 6)));
            SavedFollowUp followUp;
            for (int k = 0; k < 6; ++k) {
                SavedActionItem item;
                // Every third promise comes back in later calls under a slightly different spelling.
                item.title = k % 3 == 0 ? u"Send the rollout plan to team %1!"_s.arg(i % 40)
                                        : u"Draft item %1 of call %2"_s.arg(k).arg(i);
                item.owner = k % 2 ? std::optional<QString>(u"Dana"_s) : std::nullopt;
                item.due = u"Friday"_s;
                item.score = 0.1 * k;
                followUp.actionItems.append(item);
            }
            session.followUp = followUp;
            list.append(session);
        }
        return list;
    }();
    return sessions;
}

void BM_AllCommitments(benchmark::State &state)
{
    const QList<SavedSession> &sessions = calls();
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenCommitments::all(sessions));
}
BENCHMARK(BM_AllCommitments)->Unit(benchmark::kMillisecond);

void BM_RepeatedPromises(benchmark::State &state)
{
    const QList<SavedSession> &sessions = calls();
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenCommitments::repeatedPromises(sessions));
}
BENCHMARK(BM_RepeatedPromises)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
