// Listing a history of 1,000 calls of 1,500 lines each, against reading and parsing the same files
// bare (QFile + QJsonDocument, no decoding into records). The goal is for list(), the listing the
// app's history uses at launch and after every full save: a first listing within 1.5x of the bare
// parse (its counter "vsBareParse"), and a listing after one saved call changed reading only that
// file. Summaries, which no caller uses yet, are measured beside it. Also building the app state
// store over the same history, signed in as the calls' owner.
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

#include <benchmark/benchmark.h>

#include <chrono>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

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
    using Clock = std::chrono::steady_clock;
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

void BM_AppStateConstruction(benchmark::State &state)
{
    History &calls = history();
    KestromSession owner;
    owner.accessToken = u"bench"_s;
    owner.email = u"owner@example.com"_s;
    owner.userID = u"user-4711"_s;
    Config::credentialCache().setKestromSession(owner);
    NotificationCenter center;
    for (auto _ : state) {
        AppStateDependencies dependencies;
        dependencies.notificationCenter = &center;
        dependencies.sessionStore = std::make_shared<SessionStore>(calls.dir.path());
        AppState store(std::move(dependencies));
        if (store.savedCalls().savedSessions().value().size() != callCount)
            state.SkipWithError("not every call was published");
        benchmark::DoNotOptimize(store.savedCalls().savedSessions().value().size());
    }
    Config::credentialCache().setKestromSession(std::nullopt);
    state.SetBytesProcessed(state.iterations() * calls.bytes);
}
BENCHMARK(BM_AppStateConstruction)->Unit(benchmark::kMillisecond)->UseRealTime();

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
