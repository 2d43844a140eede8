// Importing a reviewed folder of 1,000 transcripts of 500 lines each through the import wizard's
// coordinator, into a fresh history each time, against a bare loop saving the same calls with
// SessionStore::save. Goals: the longest stretch the main thread is busy during the run under
// 16 ms (counter "longestMainThreadMs"), and the whole run within 1.3 times the bare loop (compare
// the two rows' times).
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Models/HistoryImport/HistoryImportSessionBuilder.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/SessionStore.h"
#include "StoreBenchMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;
using Step = HistoryImportCoordinator::Step;

constexpr int callCount = 1000;
constexpr int linesPerCall = 500;
const QString owner = u"account:bench"_s;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The exported transcripts, written once: speaker lines, each file dated in its name.
const QTemporaryDir &exportFolder()
{
    static const QTemporaryDir made = [] {
        QTemporaryDir dir;
        QByteArray text;
        for (int line = 0; line < linesPerCall; ++line)
            text += (line % 2 ? "Bob: " : "Alice Smith: ") + QByteArray("we should ship the draft on Thursday, line ")
                + QByteArray::number(line) + "\n";
        QDir().mkpath(dir.filePath(u"calls"_s));
        for (int call = 0; call < callCount; ++call) {
            QFile out(dir.filePath(u"calls/Call %1 2024-03-05.txt"_s.arg(call)));
            if (out.open(QIODevice::WriteOnly))
                out.write(text);
        }
        return dir;
    }();
    return made;
}

// A history of its own and the stores over it.
struct History
{
    QTemporaryDir dir;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(dir.filePath(u"Sessions"_s));
    std::shared_ptr<ImportBatchStore> batches = std::make_shared<ImportBatchStore>(dir.filePath(u"Imports"_s));
    std::shared_ptr<ChatArchiveStore> chats = std::make_shared<ChatArchiveStore>(dir.filePath(u"ChatArchive"_s));
};

// Runs the main thread's events until `done`, or false after a minute.
template<typename Done> bool runUntil(Done done)
{
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (millisecondsSince(start) > 60'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::unique_ptr<HistoryImportCoordinator> reviewed(const History &history)
{
    auto import = std::make_unique<HistoryImportCoordinator>(HistoryImportCoordinator::Dependencies {
        .ownerID = owner,
        .sessions = history.sessions,
        .batches = history.batches,
        .chats = history.chats,
        .existingSessions = [sessions = history.sessions] { return sessions->list(); },
    });
    import->choose(*HistoryImportSource::withID(u"file"_s));
    import->add({ QUrl::fromLocalFile(exportFolder().filePath(u"calls"_s)) });
    import->buildPlan();
    if (!runUntil([&] { return !import->isPlanning(); }) || import->step() != Step::review)
        return nullptr;
    return import;
}

// The import from the review step to its outcome; a timer that fires whenever the main thread is
// free records its longest busy stretch.
void BM_ImportThroughTheCoordinator(benchmark::State &state)
{
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        History history;
        std::unique_ptr<HistoryImportCoordinator> import = reviewed(history);
        if (!import || import->selectedCandidateIDs().size() != callCount) {
            state.SkipWithError("the folder was not planned into every call");
            break;
        }
        state.ResumeTiming();
        Clock::time_point last = Clock::now();
        double stretch = 0;
        const auto tick = [&] {
            stretch = std::max(stretch, millisecondsSince(last));
            last = Clock::now();
        };
        QTimer ticks;
        ticks.setInterval(0);
        QObject::connect(&ticks, &QTimer::timeout, tick);
        ticks.start();
        import->start(QDateTime::currentDateTimeUtc());
        tick();
        const bool finished = runUntil([&] { return import->step() == Step::done; });
        tick();
        ticks.stop();
        longest = std::max(longest, stretch);
        state.PauseTiming();
        if (!finished || import->outcome()->created != callCount)
            state.SkipWithError("not every call was imported");
        import.reset();
        state.ResumeTiming();
    }
    state.counters["longestMainThreadMs"] = longest;
}
BENCHMARK(BM_ImportThroughTheCoordinator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same calls, built beforehand, saved one after another into a fresh history.
void BM_BareSaveLoop(benchmark::State &state)
{
    QList<SavedSession> calls;
    {
        History planning;
        const std::unique_ptr<HistoryImportCoordinator> import = reviewed(planning);
        if (!import) {
            state.SkipWithError("the folder was not planned");
            return;
        }
        const QUuid batch = QUuid::createUuid();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const HistoryImportCandidate &candidate : import->plan()->candidates)
            calls.append(HistoryImportSessionBuilder::session(candidate, owner, batch, u"Files"_s, now));
    }
    for (auto _ : state) {
        state.PauseTiming();
        History history;
        state.ResumeTiming();
        for (const SavedSession &call : calls)
            history.sessions->save(call);
    }
}
BENCHMARK(BM_BareSaveLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
