// The main thread while a first launch downloads the default model with the setup panel open: a
// checkpoint of the default model's size (922 MB) from a loopback hub on a thread of its own,
// downloaded, checked and converted by the on-device engine on its own thread, and the real panel
// over the store drawn off screen from what the download reports. A 5 ms timer on the main thread
// notes how late each of its ticks comes: longestStallMs is the latest (goal: 50 ms or less),
// rebuilds counts the panel's redraws. Two paces of the bytes: pace:0 as fast as the loopback goes
// (the engine then reads megabytes at a time), pace:64 at 64 MB/s in 1 ms pieces, the few dozen
// kilobytes at a time that a real network hands over.
//   QT_QPA_PLATFORM=offscreen build/release/bench/bench_SetupPanelDownloadBench
#include "AppState/AppState.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/Permissions.h"
#include "Config/ConfigKeys.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Platform/Async/Executor.h"
#include "Presentation/SetupFacade.h"
#include "Views/Onboarding/RecordingSetupPanel.h"
#include "support/FirstLaunchEngine.h"
#include "support/ModelHubMirror.h"
#include "support/TempHome.h"
#include "support/WhisperTestCheckpoint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<QTemporaryDir> published;
std::optional<WhisperModelSource> source;

void BM_SetupPanelDuringFirstDownload(benchmark::State &state)
{
    if (!source) {
        state.SkipWithError("the checkpoint could not be written");
        return;
    }
    const qint64 megabytesPerSecond = state.range(0);
    double longestStall = 0;
    qsizetype rebuilds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempHome home;
        test::ModelHubMirrorThread hub(megabytesPerSecond * 1'000'000, megabytesPerSecond > 0 ? 1ms : 10ms);
        QStringList paths;
        for (const WhisperModelFile &file : source->manifest.files)
            paths.append(file.path);
        hub.serve(source->manifest.repository, source->manifest.revision, published->path(), paths);
        const auto engine = test::firstLaunchEngine(*source, hub.url(), home.home() + u"/Documents"_s);
        // Nothing granted: the checklist stays open, as a new user's does.
        AppStateDependencies dependencies;
        dependencies.hooks.microphonePermissionOverride
            = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::denied; };
        dependencies.hooks.screenRecordingPermissionOverride
            = [](TaskContext) -> QCoro::Task<bool> { co_return false; };
        auto store = std::make_unique<AppState>(std::move(dependencies));
        store->userDefaults().setString(Config::Keys::transcriptionEngine, u"local"_s);
        appstate::StoreTestSeam::setSelectedTranscriptionEngine(*store, TranscriptionEngine::local);
        appstate::StoreTestSeam::setTranscriber(*store, engine);
        auto setup = std::make_unique<SetupFacade>(*store);
        setup->setChecksLive(false);
        auto panel = std::make_unique<RecordingSetupPanel>(*setup);
        panel->resize(560, 900);
        panel->show();
        while (!store->savedCalls().isListed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        async::drainPostedWork();
        qsizetype drawn = 0;
        QObject::connect(setup.get(), &SetupFacade::changed, panel.get(), [&drawn] { ++drawn; });
        state.ResumeTiming();

        QElapsedTimer sinceTick;
        sinceTick.start();
        double stall = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(5);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6 - 5);
            sinceTick.restart();
        });
        heartbeat.start();
        store->engineSelection().prepareLocalModel();
        using Kind = appstate::TranscriptionState;
        const auto kind = [&] { return store->transcriptionRoute().transcriptionState().value().kind; };
        // The event loop a window runs, looked at every 20 ms for the end.
        QEventLoop loop;
        QTimer ended;
        QObject::connect(&ended, &QTimer::timeout, &loop, [&] {
            if (kind() == Kind::ready || kind() == Kind::failed)
                loop.quit();
        });
        ended.start(20);
        loop.exec();
        heartbeat.stop();
        if (kind() == Kind::failed)
            state.SkipWithError("the model did not install");
        longestStall = std::max(longestStall, stall);
        rebuilds = std::max(rebuilds, drawn);

        state.PauseTiming();
        QCoro::waitFor(engine->shutdown(TaskContext()));
        panel.reset();
        setup.reset();
        store.reset();
        async::drainPostedWork();
        state.ResumeTiming();
    }
    state.counters["pace"] = double(megabytesPerSecond);
    state.counters["longestStallMs"] = longestStall;
    state.counters["rebuilds"] = double(rebuilds);
}
BENCHMARK(BM_SetupPanelDuringFirstDownload)->Arg(0)->Arg(64)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    velmora::initializeMainExecutor();
    published = std::make_unique<QTemporaryDir>();
    if (published->isValid())
        source = test::publishCheckpoint(
            published->path(), test::catalogueWeightsBytes(u"small"_s), u"small"_s, u"bench/whisper-small"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    published.reset();
    return 0;
}
