// Files opened while a call records with the settings window open: a ten-minute call (2,400 ticks
// of the recording clock, a quarter second each) under a settings window that has shown each of
// its tabs once, beside the same call without the window (settings_window:0), whose opens are the
// store's and the other facades' own. The goal: the window adds no file opened during the ticks. Every open, openat and
// fopen of the process (any thread) is counted by the wrappers below, which the libraries bind to in place of the C
// library's own.
#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Running total shared by the wrappers below, which add to it, and the benchmark, which takes
// differences of it and never resets it. It is atomic because opens come from any thread, and
// constant-initialised, so an open made while libraries are still starting up, before main,
// already finds a valid counter.
std::atomic<long> countedFileOpens { 0 };

// RTLD_NEXT continues the symbol search after this program, so it finds the definition that the
// wrapper displaced. A default lookup would return the wrapper itself, and forwarding would
// recurse without end.
template<typename Function> Function nextDefinition(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A caller passes a mode only when the open may create a file, so the variadic argument is read
// only under these flags. For O_WRONLY | O_CREAT with 0644 the result is 0644; for plain O_RDONLY
// nothing is read and 0 is forwarded.
mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

// Named by their symbols, so that the C library's declarations (and any redirection of theirs to
// the 64-bit names) stay untouched.
#define BENCH_EXPORT extern "C" __attribute__((visibility("default"), used))

// The asm label gives each function the C library's symbol under a C++ name of its own. It has to
// stand on a declaration ahead of the definition, and "used" keeps the function in the binary
// although nothing here calls it by name.
BENCH_EXPORT int benchOpen(const char *path, int flags, ...) __asm__("open");
BENCH_EXPORT int benchOpen64(const char *path, int flags, ...) __asm__("open64");
BENCH_EXPORT int benchOpenAt(int folder, const char *path, int flags, ...) __asm__("openat");
BENCH_EXPORT int benchOpenAt64(int folder, const char *path, int flags, ...) __asm__("openat64");
// The entry points that glibc's fortified headers call when the flags are not known at compile
// time and no mode was given, hence the fixed parameter lists.
BENCH_EXPORT int benchOpenChecked(const char *path, int flags) __asm__("__open_2");
BENCH_EXPORT int benchOpen64Checked(const char *path, int flags) __asm__("__open64_2");
BENCH_EXPORT int benchOpenAtChecked(int folder, const char *path, int flags) __asm__("__openat_2");
BENCH_EXPORT int benchOpenAt64Checked(int folder, const char *path, int flags) __asm__("__openat64_2");
// fopen needs its own wrappers: the C library opens the file internally, without passing through
// the exported open.
BENCH_EXPORT FILE *benchFopen(const char *path, const char *mode) __asm__("fopen");
BENCH_EXPORT FILE *benchFopen64(const char *path, const char *mode) __asm__("fopen64");

// The count goes up before the call is forwarded, so a failed open counts too. The real function
// is looked up once, on first use, and the static's initialisation is thread-safe. Nothing runs
// after the forwarded call, so its result and errno reach the caller unchanged.
#define BENCH_FORWARD_OPEN(function, symbol)                                                                           \
    int function(const char *path, int flags, ...)                                                                     \
    {                                                                                                                  \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        const mode_t mode = modeArgument(flags, arguments);                                                            \
        va_end(arguments);                                                                                             \
        ++countedFileOpens;                                                                                            \
        static const auto next = nextDefinition<int (*)(const char *, int, ...)>(symbol);                              \
        return next(path, flags, mode);                                                                                \
    }
// As above, with the folder descriptor passed through untouched, so relative paths resolve as the
// caller meant.
#define BENCH_FORWARD_OPENAT(function, symbol)                                                                         \
    int function(int folder, const char *path, int flags, ...)                                                         \
    {                                                                                                                  \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        const mode_t mode = modeArgument(flags, arguments);                                                            \
        va_end(arguments);                                                                                             \
        ++countedFileOpens;                                                                                            \
        static const auto next = nextDefinition<int (*)(int, const char *, int, ...)>(symbol);                         \
        return next(folder, path, flags, mode);                                                                        \
    }

// The string must equal the asm label of the same function; another name would send the call to a
// different C library function.
BENCH_FORWARD_OPEN(benchOpen, "open")
BENCH_FORWARD_OPEN(benchOpen64, "open64")
BENCH_FORWARD_OPENAT(benchOpenAt, "openat")
BENCH_FORWARD_OPENAT(benchOpenAt64, "openat64")

int benchOpenChecked(const char *path, int flags)
{
    ++countedFileOpens;
    static const auto next = nextDefinition<int (*)(const char *, int)>("__open_2");
    return next(path, flags);
}
int benchOpen64Checked(const char *path, int flags)
{
    ++countedFileOpens;
    static const auto next = nextDefinition<int (*)(const char *, int)>("__open64_2");
    return next(path, flags);
}
int benchOpenAtChecked(int folder, const char *path, int flags)
{
    ++countedFileOpens;
    static const auto next = nextDefinition<int (*)(int, const char *, int)>("__openat_2");
    return next(folder, path, flags);
}
int benchOpenAt64Checked(int folder, const char *path, int flags)
{
    ++countedFileOpens;
    static const auto next = nextDefinition<int (*)(int, const char *, int)>("__openat64_2");
    return next(folder, path, flags);
}
FILE *benchFopen(const char *path, const char *mode)
{
    ++countedFileOpens;
    static const auto next = nextDefinition<FILE *(*)(const char *, const char *)>("fopen");
    return next(path, mode);
}
FILE *benchFopen64(const char *path, const char *mode)
{
    ++countedFileOpens;
    static const auto next = nextDefinition<FILE *(*)(const char *, const char *)>("fopen64");
    return next(path, mode);
}

#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/Workspace/Workspace.h"
#include "Models/AppNavigation.h"
#include "Platform/Async/Clock.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "StoreBenchMain.h"
#include "Views/SettingsView.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryFile>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr int recordingTicks = 2400; // ten minutes at 0.25 s

// Handling one event can post others, so a few turns are run. The fixed number keeps a repeating
// timer from holding the loop forever.
void settle()
{
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// The wrappers are in place: a file opened through Qt is counted.
bool opensAreCounted()
{
    // Compared with "greater than" rather than an exact step, since other threads may open files
    // at the same moment.
    const long before = countedFileOpens.load();
    QTemporaryFile probe;
    return probe.open() && countedFileOpens.load() > before;
}

void BM_SettingsWindowFileOpensPerRecordingTick(benchmark::State &state)
{
    // Without this check, wrappers that were never bound would report zero opens, which reads
    // exactly like the goal being met.
    if (!opensAreCounted()) {
        state.SkipWithError("the file-open wrappers are not reached");
        return;
    }
    const bool withWindow = state.range(0) != 0;
    long opens = 0;
    long ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the store, which is given its address twice, so that it outlives the
        // store. One advance() moves both the time and the sleeps.
        ManualClock clock;
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        auto store = std::make_unique<AppState>(std::move(dependencies));
        store->workspace().resetForNewRecording(std::nullopt, true, false);
        appstate::StoreTestSeam::enterRunningCall(*store, { .startedAt = clock.now() });
        auto presentation = std::make_unique<Presentation>(*store);
        std::unique_ptr<SettingsView> view;
        if (withWindow) {
            view = std::make_unique<SettingsView>(*presentation);
            // The window counts as shown for Qt, with its layout and show events, but does not
            // appear on the desktop.
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->show();
            settle();
            // Visiting each tab here keeps the files opened by its first showing out of the count.
            // grab() renders the view into a pixmap, which forces a real paint of the tab.
            for (const SettingsTab tab : SettingsTabs::all()) {
                presentation->navigation().selectSettingsTab(tab);
                settle();
                view->grab();
            }
        }
        store->recording().startTicking();
        settle();
        state.ResumeTiming();

        // Read only after setup has settled, so the difference taken below covers the ticks alone.
        const long before = countedFileOpens.load();
        for (int tick = 0; tick < recordingTicks; ++tick) {
            // Events are handled after each step, so the work of one tick runs before the next.
            // 2,400 steps of 250 ms make 600 s; changing the step changes the length of the call.
            clock.advance(250ms);
            QCoreApplication::processEvents();
        }
        opens += countedFileOpens.load() - before;
        ticks += recordingTicks;

        state.PauseTiming();
        // Ticking stops first, then the objects go in reverse order of creation, since the view
        // was built on the presentation and the presentation on the store. Resetting them here
        // keeps their destruction out of the measured time.
        store->recording().stopTicking();
        view.reset();
        presentation.reset();
        store.reset();
        state.ResumeTiming();
    }
    // Averages over the iterations: 12 opens in 3 calls give 4 per call, and 12 / 7,200, about
    // 0.0017, per tick.
    state.counters["file_opens"] = benchmark::Counter(double(opens) / state.iterations());
    state.counters["file_opens_per_tick"] = benchmark::Counter(double(opens) / double(ticks));
    state.counters["ticks"] = benchmark::Counter(double(recordingTicks));
}
// The iteration count is fixed because each iteration is already a whole call. Argument 0 is the
// baseline that the run with the window is compared with.
BENCHMARK(BM_SettingsWindowFileOpensPerRecordingTick)
    ->ArgName("settings_window")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
