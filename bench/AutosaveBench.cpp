// An autosave of a three-hour call (4,000 lines, 100 answers): how long the main thread is held
// (taking the snapshot; encoding and the durable write run on the writer's thread), and the whole
// save until the file is in place. The goal: the main thread held at most 5 ms.
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/Workspace/Workspace.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "StoreBenchMain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using seam = appstate::StoreTestSeam;

struct RecordingCall
{
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<AppState> store;

    RecordingCall()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(dir.filePath(u"Sessions"_s));
        dependencies.recoveryStore = std::make_shared<SessionStore>(dir.filePath(u"Recovery"_s));
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        store = std::make_unique<AppState>(std::move(dependencies));
        store->workspace().resetForNewRecording(std::nullopt, true, false);
        const QDateTime start = clock.now();
        seam::enterRunningCall(*store, { .startedAt = start });
        for (int i = 0; i < 4000; ++i)
            seam::insertLine(*store, i,
                TranscriptEntry(QUuid::createUuid(), i % 3 ? TranscriptSource::system : TranscriptSource::mic,
                    u"Line %1: the migration to the new billing system should slip by about two weeks."_s.arg(i),
                    start.addSecs(i * 2700 / 1000), std::nullopt, TranscriptionEngine::server));
        QList<AIExchange> answers;
        for (int i = 0; i < 100; ++i) {
            AIExchange exchange;
            exchange.id = QUuid::createUuid();
            exchange.prompt = u"What did we decide about the budget?"_s;
            exchange.answer
                = u"The team agreed to move the review to Friday and Dana owns the rollout plan. "_s.repeated(6);
            exchange.at = start.addSecs(i * 100);
            exchange.completedAt = exchange.at.addSecs(5);
            exchange.status = AIExchangeStatus::succeeded;
            answers.append(exchange);
        }
        seam::setAIHistory(*store, answers);
        store->savedCalls().startAutosave();
    }

    void changeOneLine(int round)
    {
        const TranscriptEntry &last = store->recordingState().transcript.value().last();
        seam::replaceLine(
            *store, store->recordingState().transcript.size() - 1, last.replacingText(u"Changed %1"_s.arg(round)));
    }

    void waitForTheWrite()
    {
        while (store->savedCalls().hasUnsavedSpeech())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
};

// With `timingTheWrite` false only the main thread's part is timed: the loop wakes, takes the
// snapshot and hands it to the writer.
void runAutosaves(benchmark::State &state, bool timingTheWrite)
{
    RecordingCall call;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        call.changeOneLine(++round);
        state.ResumeTiming();
        call.clock.advance(30s);
        if (!timingTheWrite)
            state.PauseTiming();
        call.waitForTheWrite();
        if (!timingTheWrite)
            state.ResumeTiming();
    }
}

void BM_AutosaveMainThread(benchmark::State &state)
{
    runAutosaves(state, false);
}
BENCHMARK(BM_AutosaveMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutosaveWhole(benchmark::State &state)
{
    runAutosaves(state, true);
}
BENCHMARK(BM_AutosaveWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
