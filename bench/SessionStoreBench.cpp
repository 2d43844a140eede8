// Listing a history of 1,000 calls of 1,500 lines each, against reading and parsing the same files
// bare (QFile + QJsonDocument, no decoding into records). The goal is for list(), the listing the
// app's history uses at launch and after every full save: a first listing within 1.5x of the bare
// parse (its counter "vsBareParse"), and a listing after one saved call changed reading only that
// file. Summaries are measured beside it. Also building the app state store over the same history,
// signed in as the calls' owner, and its launch to the full list: the longest the main thread is
// busy on the way (goal: 16 ms), with and without the index.
//
// The listing through the index beside the folder, each against the bare parse of the same files:
// a launch with a warm index (goal: a full list within 50 ms), a rebuild without one (first rows
// within 100 ms, the whole list within 1.5x), a re-list after one new call, opening one call
// (within 1.5x of its bare parse), and the heap the listing holds (goal: 5 MB).
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Persistence/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int callCount = 1000;
constexpr int linesPerCall = 1500;

const QStringList openings = {
    u"So I think"_s,
    u"Honestly,"_s,
    u"Right, and"_s,
    u"Okay, so"_s,
    u"Yeah, I mean"_s,
    u"From our side"_s,
    u"If I remember correctly,"_s,
    u"Just to be clear,"_s,
    u"Well,"_s,
    u"Looking at the numbers,"_s,
};
const QStringList middles = {
    u"the migration to the new billing system"_s,
    u"the onboarding flow for enterprise accounts"_s,
    u"the Q3 budget for the platform team"_s,
    u"our renewal with the logistics customer"_s,
    u"the latency we saw in the European region"_s,
    u"the hiring plan for two senior engineers"_s,
    u"the security review of the mobile app"_s,
    u"the pricing page experiment"_s,
    u"the handover between support and success"_s,
    u"the data retention policy"_s,
};
const QStringList endings = {
    u"should slip by about two weeks."_s,
    u"is still blocked on legal."_s,
    u"needs an owner before Friday."_s,
    u"looks much better than last month."_s,
    u"was raised by their CFO again yesterday."_s,
    u"is something we promised them in writing."_s,
    u"could be split into two smaller milestones, which would help the team."_s,
    u"depends on whether procurement signs off this week."_s,
    u"— I'll send the numbers after the call."_s,
    u"is the one thing I'd like us to decide today."_s,
};

QString sentence(QRandomGenerator &random)
{
    QString text = openings[random.bounded(int(openings.size()))] + u' ' + middles[random.bounded(int(middles.size()))]
        + u' ' + endings[random.bounded(int(endings.size()))];
    if (random.bounded(3) == 0)
        text += u" And then "_s + middles[random.bounded(int(middles.size()))] + u' '
            + endings[random.bounded(int(endings.size()))];
    return text;
}

// About two hours with a line every 4 to 6 seconds (1,500 lines), a few answers and cards.
SavedSession makeCall(int index, QRandomGenerator &random)
{
    const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC).addSecs(qint64(index) * 86'400 / 3);
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = index % 4 ? u"Weekly sync %1"_s.arg(index) : QString();
    call.startedAt = start;
    call.savedAt = start.addSecs(3700);
    call.goal = u"Agree on the rollout plan and owners"_s;
    call.ownerAccountID = u"account:user-4711"_s;
    call.transcriptionEngine = TranscriptionEngine::server;
    QHash<QUuid, QString> polished;
    qint64 at = 0;
    while (call.entries.size() < linesPerCall) {
        const bool mic = random.bounded(3) == 0;
        const qint64 length = 4 + random.bounded(3);
        TranscriptEntry entry(QUuid::createUuid(), mic ? TranscriptSource::mic : TranscriptSource::system,
            sentence(random), start.addSecs(at), mic ? std::optional<QString>() : std::optional(u"Dana Whitfield"_s),
            TranscriptionEngine::server, std::nullopt, std::nullopt, start.addSecs(at + length - 1));
        if (random.bounded(10) == 0)
            polished.insert(entry.id(), entry.text() + u" (polished)"_s);
        call.entries.append(std::move(entry));
        at += length;
    }
    call.polishedLines = SavedSession::polishedLinesFrom(polished);
    call.aiResponse = u"The team agreed to move the review to Friday and Dana owns the rollout plan."_s;
    QList<AIExchange> history;
    for (int i = 0; i < 6; ++i) {
        AIExchange exchange;
        exchange.id = QUuid::createUuid();
        exchange.prompt = u"What did we decide about the budget? "_s + sentence(random);
        exchange.answer = QString(sentence(random) + u' ').repeated(8);
        exchange.at = start.addSecs(600 * i);
        exchange.completedAt = exchange.at.addSecs(5);
        exchange.status = AIExchangeStatus::succeeded;
        history.append(exchange);
    }
    call.aiHistory = history;
    QList<Suggestion> cards;
    for (int i = 0; i < 8; ++i)
        cards.append(Suggestion { .title = u"Ask who owns the migration"_s,
            .detail = sentence(random),
            .evidence = sentence(random),
            .evidenceTimestamp = start.addSecs(400 * i) });
    call.suggestions = cards;
    call.digest = QString(sentence(random) + u' ').repeated(6);
    call.openQuestions = QStringList { sentence(random), sentence(random) };
    return call;
}

struct History
{
    QTemporaryDir dir;
    qint64 bytes = 0;
    qint64 lines = 0;

    History()
    {
        QRandomGenerator random(20260302);
        const SessionStore store(dir.path());
        for (int i = 0; i < callCount; ++i) {
            const SavedSession call = makeCall(i, random);
            lines += call.entries.size();
            store.save(call);
        }
        QDirIterator files(dir.path(), QDir::Files);
        while (files.hasNext())
            bytes += QFileInfo(files.next()).size();
    }
};

History &history()
{
    static History instance;
    return instance;
}

[[gnu::noinline]] int bareReadAndParse(const QString &folder);

// A first listing: a store that has read nothing yet, as at launch.
void BM_SessionStoreList(benchmark::State &state)
{
    History &calls = history();
    // The bare parse of the same files, warm like the listing, as the measure of the goal.
    bareReadAndParse(calls.dir.path());
    const Clock::time_point bareStart = Clock::now();
    bareReadAndParse(calls.dir.path());
    const double bare = std::chrono::duration<double>(Clock::now() - bareStart).count();
    double listed = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const SessionStore store(calls.dir.path());
        const QList<SavedSession> list = store.list();
        listed += std::chrono::duration<double>(Clock::now() - start).count();
        if (list.size() != callCount)
            state.SkipWithError("not every call was listed");
        benchmark::DoNotOptimize(list.size());
    }
    state.SetBytesProcessed(state.iterations() * calls.bytes);
    state.counters["calls"] = callCount;
    state.counters["lines"] = double(calls.lines);
    // Goal: at most 1.5.
    state.counters["vsBareParse"] = bare > 0 ? listed / double(state.iterations()) / bare : 0;
}
BENCHMARK(BM_SessionStoreList)->Unit(benchmark::kMillisecond)->UseRealTime();

// A first listing of summaries: what a history list needs, without holding every line.
void BM_SessionStoreListSummaries(benchmark::State &state)
{
    History &calls = history();
    for (auto _ : state) {
        const SessionStore store(calls.dir.path());
        const QList<SavedSessionSummary> list = store.listSummaries();
        if (list.size() != callCount || list.first().transcript.lineCount != linesPerCall)
            state.SkipWithError("not every call was listed");
        benchmark::DoNotOptimize(list.size());
    }
    state.SetBytesProcessed(state.iterations() * calls.bytes);
    state.counters["calls"] = callCount;
}
BENCHMARK(BM_SessionStoreListSummaries)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing after a save: one call changed since the previous listing.
void BM_SessionStoreListAfterOneSave(benchmark::State &state)
{
    History &calls = history();
    const SessionStore store(calls.dir.path());
    QList<SavedSession> list = store.list();
    SavedSession changed = list.first();
    for (auto _ : state) {
        state.PauseTiming();
        changed.savedAt = changed.savedAt.addSecs(30);
        store.save(changed);
        const quint64 before = store.filesDecoded();
        state.ResumeTiming();
        list = store.list();
        if (list.size() != callCount || store.filesDecoded() != before + 1)
            state.SkipWithError("the listing did not read exactly the changed file");
        benchmark::DoNotOptimize(list.size());
    }
    state.counters["filesRead"] = 1;
}
BENCHMARK(BM_SessionStoreListAfterOneSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// Signed in as the calls' owner for the lifetime of the case.
struct SignedInOwner
{
    SignedInOwner()
    {
        KestromSession owner;
        owner.accessToken = u"bench"_s;
        owner.email = u"owner@example.com"_s;
        owner.userID = u"user-4711"_s;
        Config::credentialCache().setKestromSession(owner);
    }
    ~SignedInOwner() { Config::credentialCache().setKestromSession(std::nullopt); }
    Q_DISABLE_COPY_MOVE(SignedInOwner)
};

std::unique_ptr<AppState> storeOver(const QString &folder, NotificationCenter &center)
{
    AppStateDependencies dependencies;
    dependencies.notificationCenter = &center;
    dependencies.sessionStore = std::make_shared<SessionStore>(folder);
    return std::make_unique<AppState>(std::move(dependencies));
}

// Runs the main thread's events until the launch's listing has published every call.
void waitForTheList(const AppState &store)
{
    while (!store.savedCalls().isListed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The constructor alone: the list is read afterwards, off the main thread.
void BM_AppStateConstruction(benchmark::State &state)
{
    History &calls = history();
    const SignedInOwner owner;
    NotificationCenter center;
    for (auto _ : state) {
        std::unique_ptr<AppState> store = storeOver(calls.dir.path(), center);
        state.PauseTiming();
        waitForTheList(*store);
        if (store->savedCalls().savedSessions().value().size() != callCount)
            state.SkipWithError("not every call was published");
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * calls.bytes);
}
BENCHMARK(BM_AppStateConstruction)->Unit(benchmark::kMillisecond)->UseRealTime();

// A launch to the full list, with the index beside the folder (argument 1) or without one (0):
// the store built, then the main thread's events run until every call is listed. A timer that
// fires whenever the main thread is free records its longest busy stretch, the constructor
// included (goal: at most 16 ms); the time is that of the launch to the full list (goal with a
// warm index: 50 ms).
void BM_LaunchToFullList(benchmark::State &state)
{
    const bool warm = state.range(0) != 0;
    History &calls = history();
    const SignedInOwner owner;
    NotificationCenter center;
    const QString indexPath = SessionStore(calls.dir.path()).listingIndexPath();
    if (warm) {
        // A launch before leaves the index (written at the latest when its store goes).
        std::unique_ptr<AppState> store = storeOver(calls.dir.path(), center);
        waitForTheList(*store);
    }
    double longest = 0;
    double toFullList = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!warm)
            QFile::remove(indexPath);
        else if (!QFile::exists(indexPath))
            state.SkipWithError("no index was written");
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        Clock::time_point last = start;
        double stretch = 0;
        const auto tick = [&] {
            stretch = std::max(stretch, secondsSince(last) * 1e3);
            last = Clock::now();
        };
        std::unique_ptr<AppState> store = storeOver(calls.dir.path(), center);
        tick();
        QTimer ticks;
        ticks.setInterval(0);
        QObject::connect(&ticks, &QTimer::timeout, tick);
        ticks.start();
        waitForTheList(*store);
        tick();
        ticks.stop();
        toFullList += secondsSince(start);
        longest = std::max(longest, stretch);
        state.PauseTiming();
        if (store->savedCalls().savedSessions().value().size() != callCount)
            state.SkipWithError("not every call was published");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["longestMainThreadMs"] = longest;
    state.counters["toFullListMs"] = toFullList / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_LaunchToFullList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare parse of the whole history, warm like the listing measured against it.
double bareParseSeconds()
{
    const QString folder = history().dir.path();
    bareReadAndParse(folder);
    const Clock::time_point start = Clock::now();
    bareReadAndParse(folder);
    return secondsSince(start);
}

void expectWholeList(benchmark::State &state, const QList<SavedSessionSummary> &list)
{
    if (list.size() != callCount || list.first().transcript.lineCount != linesPerCall)
        state.SkipWithError("not every call was listed");
}

// A launch: the index read from disk, every row matched against its file, nothing decoded.
void BM_IndexedListWarm(benchmark::State &state)
{
    History &calls = history();
    {
        const SessionStore store(calls.dir.path());
        SessionListingIndex index(store.root());
        store.listIndexed(index);
        index.write(store.listingIndexPath());
    }
    const double bare = bareParseSeconds();
    double listed = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const SessionStore store(calls.dir.path());
        SessionListingIndex index = SessionListingIndex::read(store.listingIndexPath(), store.root());
        const QList<SavedSessionSummary> list = store.listIndexed(index);
        listed += secondsSince(start);
        expectWholeList(state, list);
        if (store.filesDecoded() != 0)
            state.SkipWithError("a warm index decoded a file");
    }
    QFile::remove(SessionStore(calls.dir.path()).listingIndexPath());
    state.counters["vsBareParse"] = listed / double(state.iterations()) / bare;
}
BENCHMARK(BM_IndexedListWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// No index (first launch, or a damaged one): every file decoded into its row.
void BM_IndexedListRebuild(benchmark::State &state)
{
    History &calls = history();
    const double bare = bareParseSeconds();
    double listed = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const SessionStore store(calls.dir.path());
        SessionListingIndex index(store.root());
        const QList<SavedSessionSummary> list = store.listIndexed(index);
        listed += secondsSince(start);
        expectWholeList(state, list);
    }
    state.counters["vsBareParse"] = listed / double(state.iterations()) / bare;
}
BENCHMARK(BM_IndexedListRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rebuild's first rows: the folder listed and the first 20 files decoded, as a caller that
// publishes rows as they come shows them.
void BM_IndexedListRebuildFirstRows(benchmark::State &state)
{
    constexpr int firstRows = 20;
    History &calls = history();
    for (auto _ : state) {
        const SessionStore store(calls.dir.path());
        SessionListingIndex index(store.root());
        const SessionListingIndex::Reconciliation listing = index.reconcile(store.callFiles());
        int shown = 0;
        for (const SessionListingIndex::FolderFile &file : listing.toDecode) {
            SessionListingIndex::Row row = store.decodeListed(file);
            shown += row.summary ? 1 : 0;
            index.put(file.name, std::move(row));
            if (shown == firstRows)
                break;
        }
        if (shown != firstRows)
            state.SkipWithError("too few rows");
    }
    state.counters["rows"] = firstRows;
}
BENCHMARK(BM_IndexedListRebuildFirstRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing after one new call: exactly that file decoded.
void BM_IndexedListAfterOneNewCall(benchmark::State &state)
{
    History &calls = history();
    const SessionStore store(calls.dir.path());
    SessionListingIndex index(store.root());
    store.listIndexed(index);
    QRandomGenerator random(11);
    SavedSession added = makeCall(callCount, random);
    for (auto _ : state) {
        state.PauseTiming();
        added.id = QUuid::createUuid();
        store.save(added);
        const quint64 before = store.filesDecoded();
        state.ResumeTiming();
        const QList<SavedSessionSummary> list = store.listIndexed(index);
        state.PauseTiming();
        if (list.size() != callCount + 1 || store.filesDecoded() != before + 1)
            state.SkipWithError("the listing did not read exactly the new file");
        QFile::remove(store.fileOf(added.id));
        store.listIndexed(index);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IndexedListAfterOneNewCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening one listed call: its file read and decoded whole, against its bare read and parse.
void BM_OpenOneCall(benchmark::State &state)
{
    History &calls = history();
    const SessionStore store(calls.dir.path());
    SessionListingIndex index(store.root());
    const SavedSessionSummary listed = store.listIndexed(index).first();
    const QString path = store.fileOf(listed.session.id);
    double bare = 0;
    double opened = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(QJsonDocument::fromJson(file.readAll()).isObject());
        bare += secondsSince(start);
        start = Clock::now();
        const SavedSession call = store.open(listed);
        opened += secondsSince(start);
        if (call.entries.size() != linesPerCall)
            state.SkipWithError("not the whole call");
    }
    state.counters["vsBareParse"] = opened / bare;
}
BENCHMARK(BM_OpenOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap a listing holds once it is done: its summaries and the index, against list()'s whole
// calls and listSummaries()' summaries.
void BM_ListingHeldMemory(benchmark::State &state)
{
    History &calls = history();
    const auto inUse = [] { return double(mallinfo2().uordblks); };
    double indexed = 0;
    double summaries = 0;
    double whole = 0;
    for (auto _ : state) {
        {
            const double before = inUse();
            const SessionStore store(calls.dir.path());
            SessionListingIndex index(store.root());
            const QList<SavedSessionSummary> list = store.listIndexed(index);
            indexed = inUse() - before;
            expectWholeList(state, list);
        }
        {
            const double before = inUse();
            const SessionStore store(calls.dir.path());
            const QList<SavedSessionSummary> list = store.listSummaries();
            summaries = inUse() - before;
        }
        {
            const double before = inUse();
            const SessionStore store(calls.dir.path());
            const QList<SavedSession> list = store.list();
            whole = inUse() - before;
        }
    }
    state.counters["indexedMB"] = indexed / 1e6;
    state.counters["summariesMB"] = summaries / 1e6;
    state.counters["wholeCallsMB"] = whole / 1e6;
}
BENCHMARK(BM_ListingHeldMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Out of line, so that a profiler can count this part alone.
[[gnu::noinline]] int bareReadAndParse(const QString &folder)
{
    int parsed = 0;
    QDirIterator files(folder, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        parsed += document.isObject() ? 1 : 0;
    }
    return parsed;
}

void BM_BareReadAndParse(benchmark::State &state)
{
    History &calls = history();
    for (auto _ : state) {
        const int parsed = bareReadAndParse(calls.dir.path());
        if (parsed != callCount)
            state.SkipWithError("not every file parsed");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * calls.bytes);
}
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call's document, decoded into a record against parsed alone: where a listing's time goes.
void BM_DecodeOneCall(benchmark::State &state)
{
    QRandomGenerator random(7);
    const QByteArray bytes = makeCall(0, random).encoded();
    for (auto _ : state)
        benchmark::DoNotOptimize(SavedSession::decoded(bytes).entries.size());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeOneCallSummary(benchmark::State &state)
{
    QRandomGenerator random(7);
    const QByteArray bytes = makeCall(0, random).encoded();
    for (auto _ : state)
        benchmark::DoNotOptimize(SavedSessionSummary::decoded(bytes).transcript.lineCount);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeOneCallSummary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseOneCall(benchmark::State &state)
{
    QRandomGenerator random(7);
    const QByteArray bytes = makeCall(0, random).encoded();
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes).isObject());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
