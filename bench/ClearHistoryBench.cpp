// Clearing a history of 1,000 saved calls: how long the main thread is held by the clear (the
// call returns; the window draws again), and the whole clear until every file is gone and the
// list is read again. The goal: the main thread held for the journal entry and the listing, not
// for a thousand deletions and their fsyncs.
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "StoreBenchMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int savedCalls = 1000;

struct History
{
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(dir.filePath(u"Sessions"_s));
    std::unique_ptr<AppState> store;
    QList<QUuid> ids;

    History()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = sessions;
        dependencies.recoveryStore = std::make_shared<SessionStore>(dir.filePath(u"Recovery"_s));
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        store = std::make_unique<AppState>(std::move(dependencies));
    }

    // Files the calls and lists them, as the History list knows them before the user clears it.
    void save()
    {
        ids.clear();
        for (int i = 0; i < savedCalls; ++i) {
            SavedSession call;
            call.id = QUuid::createUuid();
            call.title = u"Weekly sync %1"_s.arg(i);
            call.startedAt = clock.now();
            call.savedAt = clock.now();
            call.ownerAccountID = store->accountScope().historyOwnerID();
            call.entries = { TranscriptEntry(
                QUuid::createUuid(), TranscriptSource::mic, u"The budget is fine for next quarter."_s, clock.now()) };
            sessions->save(call);
            ids.append(call.id);
        }
        store->savedCalls().reload();
        waitForListing();
    }

    void waitForListing()
    {
        while (!store->savedCalls().isListed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }

    // Every file gone and the list read again: the clear is over (with either form of it).
    void waitForTheClear()
    {
        for (const QUuid &id : std::as_const(ids))
            while (QFile::exists(sessions->fileOf(id)))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
        waitForListing();
        if (!store->savedCalls().savedSessions().value().isEmpty())
            std::abort();
    }
};

void runClears(benchmark::State &state, bool timingTheWholeClear)
{
    History history;
    for (auto _ : state) {
        history.save();
        QElapsedTimer timer;
        timer.start();
        history.store->workspace().clearAllHistory();
        const qint64 mainThread = timer.nsecsElapsed();
        history.waitForTheClear();
        const qint64 whole = timer.nsecsElapsed();
        state.SetIterationTime(double(timingTheWholeClear ? whole : mainThread) / 1e9);
    }
}

void BM_ClearHistoryMainThread(benchmark::State &state)
{
    runClears(state, false);
}
BENCHMARK(BM_ClearHistoryMainThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ClearHistoryWhole(benchmark::State &state)
{
    runClears(state, true);
}
BENCHMARK(BM_ClearHistoryWhole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
