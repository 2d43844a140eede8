// The Account & Privacy page's listing of the imported history (the archive's count and the
// batch an undo would take) over 1,000 import batches and 5,000 archived conversations, against
// a bare listing and JSON parse of the same files. The goal: at most 1.5 times the bare read.
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Presentation/AccountPrivacySettingsFacade.h"
#include "StoreBenchMain.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int batchCount = 1000;
constexpr int conversationCount = 5000;

struct ImportedHistory
{
    QTemporaryDir dir;
    std::shared_ptr<ImportBatchStore> batches = std::make_shared<ImportBatchStore>(dir.filePath(u"Imports"_s));
    std::shared_ptr<ChatArchiveStore> chats = std::make_shared<ChatArchiveStore>(dir.filePath(u"ChatArchive"_s));
    std::unique_ptr<AppState> store;
    std::unique_ptr<AccountPrivacySettingsFacade> facade;

    ImportedHistory()
    {
        AppStateDependencies dependencies;
        dependencies.importBatchStore = batches;
        dependencies.chatArchiveStore = chats;
        store = std::make_unique<AppState>(std::move(dependencies));
        const QString owner = store->accountScope().historyOwnerID();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Mostly undone or old runs: the page walks far down the list to find the one to show.
        for (int i = 0; i < batchCount; ++i) {
            HistoryImportBatch batch;
            batch.id = QUuid::createUuid();
            batch.tool = u"granola"_s;
            batch.ownerAccountID = owner;
            batch.startedAt = now.addSecs(-qint64(i) * 60);
            batch.createdSessionIDs = { QUuid::createUuid(), QUuid::createUuid() };
            if (i < batchCount - 1)
                batch.undoneAt = now;
            batches->save(batch);
        }
        QList<ChatArchiveEntry> entries;
        for (int i = 0; i < conversationCount; ++i) {
            ChatArchiveEntry entry;
            entry.id = u"conversation-%1"_s.arg(i);
            entry.source = u"chatGPT"_s;
            entry.ownerAccountID = owner;
            entry.title = u"Conversation %1"_s.arg(i);
            entry.importedAt = now;
            entry.updated = now.addSecs(-i);
            entry.turns = { { u"person"_s, u"A question about the roadmap"_s } };
            entries.append(entry);
        }
        chats->add(entries);
        facade = std::make_unique<AccountPrivacySettingsFacade>(*store);
    }
};

ImportedHistory &history()
{
    static ImportedHistory *const made = new ImportedHistory();
    return *made;
}

void BM_PageRefresh(benchmark::State &state)
{
    ImportedHistory &fixture = history();
    QEventLoop loop;
    QObject::connect(fixture.facade.get(), &AccountPrivacySettingsFacade::historyListed, &loop, &QEventLoop::quit);
    for (auto _ : state) {
        fixture.facade->reloadHistory();
        loop.exec();
    }
    if (fixture.facade->archivedConversations() != conversationCount || fixture.facade->lastImportText().isEmpty())
        state.SkipWithError("the page listed something else");
}
BENCHMARK(BM_PageRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two reads of the listing apart, on the calling thread.
void BM_ArchiveListing(benchmark::State &state)
{
    ImportedHistory &fixture = history();
    const QString owner = fixture.store->accountScope().historyOwnerID();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.chats->list(owner).size());
}
BENCHMARK(BM_ArchiveListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchListing(benchmark::State &state)
{
    ImportedHistory &fixture = history();
    const QString owner = fixture.store->accountScope().historyOwnerID();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.batches->list(owner).size());
}
BENCHMARK(BM_BatchListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the listing cannot do without: every batch file read and parsed, the index read and parsed.
void BM_BareListingAndParse(benchmark::State &state)
{
    ImportedHistory &fixture = history();
    for (auto _ : state) {
        qsizetype parsed = 0;
        const QDir folder(fixture.batches->root());
        for (const QString &name : folder.entryList({ u"*.json"_s }, QDir::Files)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                parsed += QJsonDocument::fromJson(file.readAll()).isObject();
        }
        QFile index(fixture.chats->indexFile());
        if (index.open(QIODevice::ReadOnly))
            parsed += QJsonDocument::fromJson(index.readAll()).array().size();
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_BareListingAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
