// Searching an archive of 2,000 imported conversations with a three-letter query that no title
// or preview holds, so every conversation is looked into. The goal: at most 50 ms. A first search
// reads every conversation file; later ones read only the files that changed since.
#include "Persistence/ChatArchiveStore.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Measures archive search in three situations: a store object that has searched nothing yet, one
// that has already run the same query, and a query that titles can answer. All three share one
// archive, written to a temporary folder on first use and kept until the process exits. Building
// it happens before the timed loops.
constexpr int conversationCount = 2000;
const QString owner = u"account:bench"_s;

struct Archive
{
    // Must stay above the store: the store's path comes from it, and members are destroyed in
    // reverse order, so the folder is removed last.
    QTemporaryDir dir;
    ChatArchiveStore store { dir.filePath(u"ChatArchive"_s) };

    Archive()
    {
        const QStringList words = { u"launch"_s, u"budget"_s, u"pricing"_s, u"hiring"_s, u"roadmap"_s, u"security"_s,
            u"migration"_s, u"latency"_s, u"customer"_s, u"renewal"_s, u"retention"_s, u"onboarding"_s };
        // A fixed seed makes the same archive on every run, so timings can be compared.
        QRandomGenerator random(2000);
        QList<ChatArchiveEntry> entries;
        for (int i = 0; i < conversationCount; ++i) {
            ChatArchiveEntry entry;
            entry.id = u"conversation-%1"_s.arg(i);
            entry.source = u"chatGPT"_s;
            entry.ownerAccountID = owner;
            entry.title = u"About the "_s + words[random.bounded(int(words.size()))];
            entry.importedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
            entry.updated = entry.importedAt.addSecs(i * 60);
            // Twelve turns of 40 words give 480 words per conversation, 960,000 in all.
            for (int turn = 0; turn < 12; ++turn) {
                QStringList text;
                for (int w = 0; w < 40; ++w)
                    text.append(words[random.bounded(int(words.size()))]);
                entry.turns.append({ turn % 2 ? u"assistant"_s : u"person"_s, text.join(u' ') });
            }
            entries.append(entry);
        }
        store.add(entries);
    }
};

Archive &archive()
{
    // The library may call a benchmark function several times to settle its iteration count; the
    // static keeps those calls from rebuilding 2,000 conversations.
    static Archive instance;
    return instance;
}

void BM_ChatSearchFirst(benchmark::State &state)
{
    Archive &files = archive();
    for (auto _ : state) {
        // A new store each time starts with nothing remembered from earlier searches, though the
        // operating system may still hold the files in its cache.
        const ChatArchiveStore fresh(files.store.root());
        benchmark::DoNotOptimize(fresh.search(u"qzx"_s, owner, 50).size());
    }
}
BENCHMARK(BM_ChatSearchFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatSearchAgain(benchmark::State &state)
{
    Archive &files = archive();
    // One untimed search first, so the loop measures only repeats.
    files.store.search(u"qzx"_s, owner, 50);
    for (auto _ : state)
        benchmark::DoNotOptimize(files.store.search(u"qzx"_s, owner, 50).size());
}
BENCHMARK(BM_ChatSearchAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatSearchTitles(benchmark::State &state)
{
    Archive &files = archive();
    for (auto _ : state)
        benchmark::DoNotOptimize(files.store.search(u"bud"_s, owner, 50).size());
}
BENCHMARK(BM_ChatSearchTitles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
