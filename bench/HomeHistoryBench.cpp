// The home screen's saved calls over 1,000 saved calls of 1,500 lines each, drawn off screen.
// Goals: the first rows painted within 100 ms of the screen opening (the store made and the
// folder listed as at a relaunch, through the listing index or with every file read); no turn of
// the main thread's event loop longer than 16 ms while the list fills; every frame of a scroll
// through the whole list within 16 ms. The figures are counters: first_rows_ms, listed_ms,
// first_turn_ms (the new window laid out and painted), longest_stall_ms (after that turn),
// longest_frame_ms and mean_frame_ms.
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Persistence/SessionStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/HistoryFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/SavedCallsModel.h"
#include "StoreBenchMain.h"
#include "Views/HomePanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int callCount = 1000;
constexpr int linesPerCall = 1500;

// The saved calls, written once for the whole run.
const QString &folder()
{
    static QTemporaryDir root(QDir::tempPath() + u"/brindove-home-bench-XXXXXX"_s);
    static const bool written = [] {
        const SessionStore store(root.filePath(u"Sessions"_s));
        const QDateTime newest = QDateTime::currentDateTimeUtc();
        for (int call = 0; call < callCount; ++call) {
            SavedSession session;
            session.id = QUuid::createUuid();
            session.title = call % 7 ? u"Weekly sync %1"_s.arg(call) : QString();
            session.startedAt = newest.addSecs(-3600LL * call);
            session.savedAt = session.startedAt.addSecs(1800);
            session.ownerAccountID = u"local-device"_s;
            session.digest = u"They went through the rollout. Anna owns the checklist."_s;
            session.entries.reserve(linesPerCall);
            for (int line = 0; line < linesPerCall; ++line)
                session.entries.append(
                    TranscriptEntry(QUuid::createUuid(), line % 3 ? TranscriptSource::system : TranscriptSource::mic,
                        u"Line %1 of the call, about the rollout and who owns the next step."_s.arg(line),
                        session.startedAt.addSecs(line * 2)));
            store.save(session);
        }
        return true;
    }();
    Q_UNUSED(written);
    static const QString path = root.filePath(u"Sessions"_s);
    return path;
}

AppStateDependencies overTheFolder()
{
    AppStateDependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    dependencies.sessionStore = std::make_shared<SessionStore>(folder());
    dependencies.recoveryStore = std::make_shared<SessionStore>(folder() + u"-recovery"_s);
    return dependencies;
}

// Watches the main thread while the home screen opens: when a row first paints, the longest
// time between two turns of the event loop, and when the listing is whole.
struct Opening
{
    double firstRowsMs = -1;
    double listedMs = -1;
    // The first turn lays the new window out and paints it whole; the list fills in the later ones.
    double firstTurnMs = 0;
    double longestStallMs = 0;
};

class RowPaints final : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<HistoryRow *>(watched))
            painted = true;
        return false;
    }
};

Opening openHome()
{
    Opening opening;
    RowPaints paints;
    qApp->installEventFilter(&paints);
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = clock.nsecsElapsed();
    QTimer turns;
    turns.setInterval(0);
    bool firstTurn = true;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = (now - lastTurn) / 1e6;
        if (firstTurn)
            opening.firstTurnMs = gap;
        else
            opening.longestStallMs = std::max(opening.longestStallMs, gap);
        firstTurn = false;
        lastTurn = now;
    });
    {
        AppState store { overTheFolder() };
        Presentation presentation { store };
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->addWidget(new NewCallButton(presentation, &window));
        column->addWidget(new HistorySection(presentation, &window));
        column->addStretch();
        window.resize(320, 900);
        window.show();
        turns.start();
        lastTurn = clock.nsecsElapsed();
        while (opening.firstRowsMs < 0 || opening.listedMs < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (opening.firstRowsMs < 0 && paints.painted)
                opening.firstRowsMs = clock.nsecsElapsed() / 1e6;
            if (opening.listedMs < 0 && store.savedCalls().isListed()
                && presentation.history().sessions().count() == callCount)
                opening.listedMs = clock.nsecsElapsed() / 1e6;
            if (clock.elapsed() > 120'000)
                break;
        }
        turns.stop();
    }
    qApp->removeEventFilter(&paints);
    return opening;
}

void report(benchmark::State &bench, const QList<Opening> &openings)
{
    double first = 0, listed = 0, firstTurn = 0, stall = 0;
    for (const Opening &opening : openings) {
        first = std::max(first, opening.firstRowsMs);
        listed = std::max(listed, opening.listedMs);
        firstTurn = std::max(firstTurn, opening.firstTurnMs);
        stall = std::max(stall, opening.longestStallMs);
    }
    bench.counters["first_rows_ms"] = first;
    bench.counters["listed_ms"] = listed;
    bench.counters["first_turn_ms"] = firstTurn;
    bench.counters["longest_stall_ms"] = stall;
}

// A relaunch: the listing index of the earlier run names every file, so no call is read.
void BM_OpenHomeThroughTheIndex(benchmark::State &bench)
{
    folder();
    // A first run writes the index (at the latest as its store goes).
    openHome();
    QList<Opening> openings;
    for (auto _ : bench)
        openings.append(openHome());
    report(bench, openings);
}
BENCHMARK(BM_OpenHomeThroughTheIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// No index: every file's summary is read on the listing thread while the rows arrive.
void BM_OpenHomeReadingEveryFile(benchmark::State &bench)
{
    const QString index = SessionStore(folder()).listingIndexPath();
    QList<Opening> openings;
    for (auto _ : bench) {
        bench.PauseTiming();
        QFile::remove(index);
        bench.ResumeTiming();
        openings.append(openHome());
    }
    report(bench, openings);
}
BENCHMARK(BM_OpenHomeReadingEveryFile)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole listing arriving in one batch (as a relaunch's index gives it) and the facades over it
// refreshing, in one turn of the event loop: the history's facade alone (0) or every facade (1).
void BM_OneBatchOfEveryCall(benchmark::State &bench)
{
    AppState store { overTheFolder() };
    std::optional<HistoryFacade> alone;
    std::optional<Presentation> all;
    if (bench.range(0) == 0)
        alone.emplace(store);
    else
        all.emplace(store);
    QElapsedTimer wait;
    wait.start();
    while (!store.savedCalls().isListed() && wait.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QList<SavedSessionSummary> listed = store.savedCalls().savedSessions().value();
    for (auto _ : bench) {
        bench.PauseTiming();
        appstate::StoreTestSeam::setSavedSessions(store, {});
        QCoreApplication::processEvents();
        bench.ResumeTiming();
        appstate::StoreTestSeam::setSavedSessions(store, listed);
        QCoreApplication::processEvents();
    }
    bench.counters["rows"] = double(listed.size());
}
BENCHMARK(BM_OneBatchOfEveryCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// A scroll through all the listed calls, one step at a time, each frame painted before the next.
void BM_ScrollTheWholeList(benchmark::State &bench)
{
    AppState store { overTheFolder() };
    Presentation presentation { store };
    QElapsedTimer wait;
    wait.start();
    while (!(store.savedCalls().isListed() && presentation.history().sessions().count() == callCount)
        && wait.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QListView list;
    list.setModel(&presentation.history().sessions());
    list.resize(320, 600);
    list.show();
    QCoreApplication::processEvents();
    QScrollBar *bar = list.verticalScrollBar();
    double longest = 0, total = 0;
    qint64 frames = 0;
    for (auto _ : bench) {
        bar->setValue(0);
        list.repaint();
        for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->singleStep() * 3)) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(value);
            list.viewport()->repaint();
            const double ms = frame.nsecsElapsed() / 1e6;
            longest = std::max(longest, ms);
            total += ms;
            ++frames;
        }
    }
    bench.counters["longest_frame_ms"] = longest;
    bench.counters["mean_frame_ms"] = frames ? total / double(frames) : 0;
    bench.counters["frames"] = double(frames);
}
BENCHMARK(BM_ScrollTheWholeList)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
