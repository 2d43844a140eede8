// Opening the context panel's "Add" menu with 10,000 archived chats of the current owner: the
// menu built from the store as it opens, its archive entry decided by listing the archive. The
// goal: under 16 ms. Measured beside a bare read and parse of the archive's index, the least any
// listing of it costs. BM_AddMenuFirstOpen lists the archive (a fresh facade each time);
// BM_AddMenuOpenAfterPanelShown is the first opening once the panel has been shown (it lists the
// archive on a worker as it appears); BM_AddMenuReopen is every later opening while the archive
// revision stands.
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "Persistence/ChatArchiveStore.h"
#include "Presentation/ContextFacade.h"
#include "StoreBenchMain.h"
#include "Views/Context/ContextPanelToolbar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int chatCount = 10000;

struct Fixture
{
    QTemporaryDir dir { QDir::tempPath() + u"/brindove-addmenu-bench-XXXXXX"_s };
    std::shared_ptr<const ChatArchiveStore> archive
        = std::make_shared<const ChatArchiveStore>(dir.filePath(u"ChatArchive"_s));
    std::unique_ptr<AppState> store;

    Fixture()
    {
        AppStateDependencies dependencies;
        dependencies.chatArchiveStore = archive;
        store = std::make_unique<AppState>(std::move(dependencies));
        const QString owner = store->accountScope().historyOwnerID();
        QList<ChatArchiveEntry> entries;
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < chatCount; ++i) {
            ChatArchiveEntry entry;
            entry.id = u"chat-%1"_s.arg(i);
            entry.source = i % 3 ? u"chatGPT"_s : u"claude"_s;
            entry.ownerAccountID = owner;
            entry.title = u"Conversation about the launch, part %1"_s.arg(i);
            entry.importedAt = start;
            entry.updated = start.addSecs(i * 600);
            entry.turns = { { u"person"_s, u"How should we price the annual plan for region %1?"_s.arg(i) },
                { u"assistant"_s, u"Keep it where it is and widen the discount."_s } };
            entries.append(entry);
        }
        archive->add(entries);
    }
};

std::unique_ptr<Fixture> &instance()
{
    static std::unique_ptr<Fixture> made;
    return made;
}

Fixture &fixture()
{
    if (!instance()) {
        instance() = std::make_unique<Fixture>();
        // The store goes while the application still stands.
        qAddPostRoutine([] { instance().reset(); });
    }
    return *instance();
}

void BM_BareIndexParse(benchmark::State &state)
{
    const QString index = fixture().archive->indexFile();
    for (auto _ : state) {
        QFile file(index);
        file.open(QIODevice::ReadOnly);
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        benchmark::DoNotOptimize(document.array().size());
    }
}
BENCHMARK(BM_BareIndexParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddMenuFirstOpen(benchmark::State &state)
{
    Fixture &files = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto facade = std::make_unique<ContextFacade>(*files.store);
        auto toolbar = std::make_unique<ContextPanelToolbar>(*facade);
        state.ResumeTiming();
        toolbar->rebuildAddMenu();
        benchmark::DoNotOptimize(toolbar->addMenu()->actions().size());
        state.PauseTiming();
        toolbar.reset();
        facade.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddMenuFirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The panel appeared first: the archive was listed on a worker meanwhile.
void BM_AddMenuOpenAfterPanelShown(benchmark::State &state)
{
    Fixture &files = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto facade = std::make_unique<ContextFacade>(*files.store);
        auto toolbar = std::make_unique<ContextPanelToolbar>(*facade);
        facade->prefetchArchivePresence();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 2000) {
            QCoreApplication::processEvents();
            if (facade->archivePresenceKnown())
                break;
        }
        state.ResumeTiming();
        toolbar->rebuildAddMenu();
        benchmark::DoNotOptimize(toolbar->addMenu()->actions().size());
        state.PauseTiming();
        toolbar.reset();
        facade.reset();
        state.ResumeTiming();
    }
}
// Each iteration lists the archive while paused: a fixed count keeps the run short.
BENCHMARK(BM_AddMenuOpenAfterPanelShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_AddMenuReopen(benchmark::State &state)
{
    ContextFacade facade(*fixture().store);
    ContextPanelToolbar toolbar(facade);
    toolbar.rebuildAddMenu();
    for (auto _ : state) {
        toolbar.rebuildAddMenu();
        benchmark::DoNotOptimize(toolbar.addMenu()->actions().size());
        // The entries replaced go as the event loop turns, part of what an opening costs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_AddMenuReopen)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
