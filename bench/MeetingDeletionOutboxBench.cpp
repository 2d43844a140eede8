// The history filter of the deletion outbox over 2,000 listed calls while the owner's ledger holds
// 10,000 tombstones (and a few unconfirmed local deletions), against the pure set filter of the
// same list with the owner's state already in memory. The outbox keeps no copy of the ledger, so
// the difference is reading and decoding the file on every list. Goal: p95 of one filter ≤ 5 ms.
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Settings/UserDefaults.h"

#include <QCoreApplication>
#include <QList>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"account:bench"_s;

struct Call
{
    QUuid id;
    QString owner;
};

const QList<Call> &calls()
{
    static const QList<Call> list = [] {
        QList<Call> built;
        for (int i = 0; i < 2000; ++i)
            built.append({ QUuid::createUuid(), i % 10 == 9 ? u"account:other"_s : owner });
        return built;
    }();
    return list;
}

QList<Call> ownersCalls(const QList<Call> &all, const QString &ownerID)
{
    QList<Call> mine;
    mine.reserve(all.size());
    for (const Call &call : all)
        if (call.owner == ownerID)
            mine.append(call);
    return mine;
}

// One timing per call, so the report can give the 95th percentile rather than the mean.
template<typename Filter> void timed(benchmark::State &state, Filter filter)
{
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(filter());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_PureSetFilter(benchmark::State &state)
{
    const UserDefaults defaults = UserDefaults::inMemory();
    const QSet<QUuid> pendingLocal = MeetingDeletionOutbox::readState(owner, defaults).state.pendingLocalSessionIDs;
    timed(state, [&] {
        QList<Call> visible;
        for (const Call &call : ownersCalls(calls(), owner))
            if (!pendingLocal.contains(call.id))
                visible.append(call);
        return visible;
    });
}
BENCHMARK(BM_PureSetFilter)->Unit(benchmark::kMicrosecond);

void BM_AuthorizedSessions(benchmark::State &state)
{
    const UserDefaults defaults = UserDefaults::inMemory();
    timed(state, [&] { return MeetingDeletionOutbox::authorizedSessions(calls(), owner, defaults, &ownersCalls); });
}
BENCHMARK(BM_AuthorizedSessions)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // A fresh data folder whose ledger holds the owner's 10,000 tombstones and 20 local deletions.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication app(argc, argv);
    QSet<QUuid> tombstones;
    for (int i = 0; i < 10'000; ++i)
        tombstones.insert(QUuid::createUuid());
    QSet<QUuid> local;
    for (int i = 0; i < 20; ++i)
        local.insert(calls().at(i * 97).id);
    const bool stored = MeetingDeletionOutbox::updateState(
        owner, UserDefaults::inMemory(), [&](MeetingDeletionOutbox::OwnerState &owned) {
            owned.tombstonedSessionIDs = tombstones;
            owned.pendingLocalSessionIDs = local;
        });
    if (!stored)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
