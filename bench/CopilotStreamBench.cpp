// An 8,000-token answer streamed from a paced gateway into the store while the copilot column is
// on screen: the pane over the prompt dock with its quick prompts and composer. Every event the
// application delivers is attributed to the view it lands in (the answer feed, measured on its
// own elsewhere, is left out of the pane), so the bench reads, per view, the widgets added to or
// taken from it and the main-thread time spent in it. Goals: the quick prompts bar, the composer
// and the pane rebuilt zero times during the stream, and their main-thread time within 2% of
// the run's.
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "PacedGateway.h"
#include "Platform/Async.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/PromptDockFacade.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/SignalCardsFacade.h"
#include "StoreBenchMain.h"
#include "Views/AIResponseView.h"
#include "Views/AIStudioView.h"
#include "Views/Live/AskComposer.h"
#include "Views/Live/QuickPromptsBar.h"
#include "Views/Live/RunPromptDock.h"

#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <array>
#include <ctime>
#include <memory>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int tokenCount = 8000;
constexpr int tokensPerTick = 20;

enum Watched { feed, bar, composer, pane, dockRest, watchedCount };

// Times the events delivered to the watched views and counts the widgets added to or taken
// from them; the outermost watched delivery owns the time of the ones nested in it.
class WatchingApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    struct Tally
    {
        qint64 ns = 0;
        int widgetsAdded = 0;
        int widgetsRemoved = 0;
    };

    // The feed comes first: it sits inside the pane but is told apart from it.
    void watch(QWidget *feedView, QWidget *barView, QWidget *composerView, QWidget *paneView, QWidget *dockView)
    {
        m_roots = { feedView, barView, composerView, paneView, dockView };
    }
    void reset() { m_tallies = {}; }
    const Tally &tally(Watched view) const { return m_tallies[view]; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        const int view = m_counting ? viewOf(receiver) : -1;
        if (view < 0)
            return QApplication::notify(receiver, event);
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
            if (const QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType())
                ++(event->type() == QEvent::ChildAdded ? m_tallies[view].widgetsAdded : m_tallies[view].widgetsRemoved);
        }
        if (m_inside)
            return QApplication::notify(receiver, event);
        m_inside = true;
        QElapsedTimer clock;
        clock.start();
        const bool handled = QApplication::notify(receiver, event);
        m_tallies[view].ns += clock.nsecsElapsed();
        m_inside = false;
        return handled;
    }

    bool m_counting = false;

private:
    int viewOf(const QObject *object) const
    {
        for (; object; object = object->parent()) {
            for (int view = 0; view < watchedCount; ++view) {
                if (object == m_roots[view])
                    return view;
            }
        }
        return -1;
    }

    std::array<QObject *, watchedCount> m_roots {};
    std::array<Tally, watchedCount> m_tallies {};
    bool m_inside = false;
};

// The main thread's own processor time, waits left out.
qint64 mainThreadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

WatchingApplication &application()
{
    return *static_cast<WatchingApplication *>(QCoreApplication::instance());
}

void BM_CopilotColumnStream(benchmark::State &bench)
{
    AppStateDependencies dependencies;
    dependencies.llm = std::make_shared<PacedGateway>(tokenCount, tokensPerTick,
        [](int token) { return token % 97 == 96 ? u"\n\n"_s : u"tok%1 "_s.arg(token % 1000); });
    AppState store(std::move(dependencies));
    store.assistantSettings().installObservers();
    Presentation presentation { store };

    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto *studio = new AIStudioView(
        presentation, [] {}, &window);
    auto *dock = new RunPromptDock(presentation, &window);
    column->addWidget(studio, 1);
    column->addWidget(dock);
    window.resize(360, 1000);
    window.show();
    QCoreApplication::processEvents();

    // The facade members these views follow: a change runs their handlers outside any event.
    int followedChanges = 0;
    std::vector<QPropertyNotifier> followed;
    const auto count = [&followedChanges] { ++followedChanges; };
    AnswerFacade &answer = presentation.answer();
    ComposerFacade &composerFacade = presentation.composer();
    NavigationFacade &navigation = presentation.navigation();
    SignalCardsFacade &cards = presentation.signalCards();
    followed.push_back(answer.bindableHistory().addNotifier(count));
    followed.push_back(navigation.bindableCopilotTab().addNotifier(count));
    followed.push_back(navigation.bindableTourPresence().addNotifier(count));
    followed.push_back(presentation.promptDock().bindableHasPastCallHistory().addNotifier(count));
    followed.push_back(cards.bindableSuggestions().addNotifier(count));
    followed.push_back(cards.bindableUnseenSuggestionIDs().addNotifier(count));
    followed.push_back(composerFacade.bindableHasPromptDraft().addNotifier(count));
    followed.push_back(composerFacade.bindablePromptDraft().addNotifier(count));
    followed.push_back(composerFacade.bindableCustomPrompts().addNotifier(count));
    followed.push_back(composerFacade.bindableDockPromptChips().addNotifier(count));
    followed.push_back(composerFacade.bindableComposerText().addNotifier(count));
    followed.push_back(composerFacade.bindableComposerDraft().addNotifier(count));
    followed.push_back(presentation.recording().bindablePhase().addNotifier(count));
    followed.push_back(composerFacade.bindableDictationState().addNotifier(count));
    followed.push_back(composerFacade.bindableCallDictationOpen().addNotifier(count));
    followed.push_back(composerFacade.bindableDictationLevel().addNotifier(count));
    followed.push_back(composerFacade.bindablePendingImages().addNotifier(count));
    followed.push_back(composerFacade.bindableContextFolders().addNotifier(count));
    followed.push_back(composerFacade.bindableAttaching().addNotifier(count));
    followed.push_back(composerFacade.bindableContextFiles().addNotifier(count));

    WatchingApplication &app = application();
    app.watch(studio->feed(), dock->quickPrompts(), dock->composer(), studio, dock);
    qint64 runNs = 0;
    qint64 cpuNs = 0;
    for (auto _ : bench) {
        app.reset();
        followedChanges = 0;
        QEventLoop loop;
        const auto ended = store.liveAnswer().streaming().addNotifier([&] {
            if (!store.liveAnswer().streaming().value())
                loop.quit();
        });
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuAtStart = mainThreadCpuNs();
        app.m_counting = true;
        store.answerRun().run(u"Summarise the call"_s, {}, std::nullopt, std::nullopt, std::nullopt);
        loop.exec();
        app.m_counting = false;
        runNs = clock.nsecsElapsed();
        cpuNs = mainThreadCpuNs() - cpuAtStart;
    }
    const auto report = [&](const char *name, Watched view) {
        const auto &tally = app.tally(view);
        bench.counters[std::string(name) + "_rebuilt_widgets"] = tally.widgetsAdded + tally.widgetsRemoved;
        bench.counters[std::string(name) + "_time_pct"] = 100.0 * double(tally.ns) / double(runNs);
        bench.counters[std::string(name) + "_busy_pct"] = 100.0 * double(tally.ns) / double(cpuNs);
    };
    report("bar", bar);
    report("composer", composer);
    report("pane", pane);
    report("dock_rest", dockRest);
    report("feed", feed);
    // The streaming flag's own start and end are left out: the views follow those by design.
    bench.counters["followed_facade_changes"] = followedChanges;
    bench.counters["run_ms"] = double(runNs) / 1e6;
    bench.counters["main_thread_busy_ms"] = double(cpuNs) / 1e6;
    if (store.liveAnswer().answer().value().text.isEmpty())
        bench.SkipWithError("no answer arrived");
}
BENCHMARK(BM_CopilotColumnStream)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<WatchingApplication>(argc, argv);
}
