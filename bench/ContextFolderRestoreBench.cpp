// The launch restore of four saved folders of 8 MiB each (four 2 MiB text files apiece, the
// scanner's whole folder budget), through the store, against a bare read of the same files. The
// restore's goal: at most 1.5 times the bare read, and no slice of the main thread longer than
// 16 ms while it runs ("longest_main_slice_ms" of the probing run: the longest gap between turns
// of a zero-interval timer on the main thread).
#include "AppState/AppState.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "Platform/FolderBookmark.h"
#include "Platform/Settings/UserDefaults.h"
#include "StoreBenchMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 4;
constexpr qint64 kFileBytes = 2'097'152;

struct SavedFolders
{
    QTemporaryDir dir;
    QStringList files;
    QVariantList saved;

    SavedFolders()
    {
        const QList<QByteArray> words { "budget", "launch", "review", "owner", "migration", "customer", "timeline",
            "risk", "decision", "follow-up", "quarter", "hiring" };
        quint32 seed = 7;
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = dir.filePath(u"Folder %1"_s.arg(f));
            QDir().mkpath(folder);
            for (int n = 0; n < kFilesPerFolder; ++n) {
                // Different text in every file, so none is left out as a repeat.
                QByteArray text = "Notes " + QByteArray::number(f) + '.' + QByteArray::number(n) + "\n";
                while (text.size() < kFileBytes) {
                    seed = seed * 1'103'515'245u + 12'345u;
                    text += words[(seed >> 16) % words.size()];
                    text += (seed >> 8) % 13 == 0 ? '\n' : ' ';
                }
                text.truncate(kFileBytes);
                const QString path = folder + u"/notes-%1.txt"_s.arg(n);
                QFile out(path);
                out.open(QIODevice::WriteOnly);
                out.write(text);
                files.append(path);
            }
            saved.append(QVariantMap { { u"name"_s, u"Folder %1"_s.arg(f) }, { u"path"_s, folder },
                { u"bookmark"_s, FolderBookmark::create(folder).value_or(QByteArray()) } });
        }
    }
};

SavedFolders &savedFolders()
{
    static SavedFolders folders;
    return folders;
}

// The longest time the main thread spent away from a zero-interval timer of its own.
class MainThreadProbe
{
public:
    MainThreadProbe()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.nsecsElapsed());
            m_clock.restart();
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    double stopMilliseconds()
    {
        m_timer.stop();
        return double(std::max(m_longest, m_clock.nsecsElapsed())) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// With `probing` the main thread also turns a zero-interval timer, whose longest gap is the
// longest slice of other work it did; the timer's own turns slow the restore, so the restore is
// timed without it.
void runLaunchRestores(benchmark::State &state, bool probing)
{
    SavedFolders &folders = savedFolders();
    AppState store { AppStateDependencies {} };
    MainThreadProbe probe;
    double longest = 0;
    qsizetype restoredFiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.userDefaults().setObject(u"context.folders"_s, folders.saved);
        state.ResumeTiming();
        if (probing)
            probe.start();
        const TaskHandle<void> restore = store.attachedFolders().restoreContextFolders();
        while (!restore.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (probing)
            longest = std::max(longest, probe.stopMilliseconds());
        restoredFiles = 0;
        for (const ContextFolder &folder : store.contextState().contextFolders.value())
            restoredFiles += folder.files.size();
    }
    if (probing)
        state.counters["longest_main_slice_ms"] = longest;
    state.counters["files"] = double(restoredFiles);
    if (restoredFiles != kFolders * kFilesPerFolder)
        state.SkipWithError("not every file was restored");
    store.attachedFolders().closeTasks();
}

void BM_LaunchRestore(benchmark::State &state)
{
    runLaunchRestores(state, false);
}
BENCHMARK(BM_LaunchRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LaunchRestoreMainThreadSlices(benchmark::State &state)
{
    runLaunchRestores(state, true);
}
BENCHMARK(BM_LaunchRestoreMainThreadSlices)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same sixteen files, each read whole in one call on this thread.
void BM_BareRead(benchmark::State &state)
{
    SavedFolders &folders = savedFolders();
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const QString &path : std::as_const(folders.files)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray read = file.readAll();
            bytes += read.size();
            benchmark::DoNotOptimize(read.constData());
        }
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
