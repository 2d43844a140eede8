// The live summary over a three-hour call (4,000 lines, about 200 KB, English and Russian): the
// snapshot and its revision against one plain scan of the same text, the refresh button's check
// with the snapshot cached, and the evidence checks of one reply.
#include "AI/LiveSummaryService.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Platform/Async/Clock.h"
#include "Presentation/LiveSummaryFacade.h"
#include "StoreBenchMain.h"

#include <QNetworkRequest>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int callLines = 4000;

QString callLine(int index)
{
    // About 50 bytes of UTF-8 a line with its label: 4,000 lines make some 200 KB.
    return index % 2 == 0 ? u"%1: we reviewed the launch plan for Q3"_s.arg(index)
                          : u"%1: обсудили сроки запуска"_s.arg(index);
}

TranscriptEntry callEntry(int index, const QDateTime &at)
{
    return TranscriptEntry(QUuid::createUuid(), index % 2 == 0 ? TranscriptSource::mic : TranscriptSource::system,
        callLine(index), at.addSecs(index * 3));
}

struct Call
{
    ManualClock clock;
    AppState store { AppStateDependencies {} };
    std::unique_ptr<LiveSummaryFacade> facade;

    Call()
    {
        QList<TranscriptEntry> lines;
        for (int i = 0; i < callLines; ++i)
            lines.append(callEntry(i, clock.now()));
        appstate::StoreTestSeam::setTranscript(store, lines);
        LiveSummaryService::Collaborators collaborators;
        collaborators.baseURLProvider = [] { return u"https://backend.example.com"_s; };
        collaborators.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"t"_s; };
        collaborators.clock = &clock;
        collaborators.sleeper = &clock;
        collaborators.send = [](TaskContext, QNetworkRequest, QByteArray) -> QCoro::Task<HttpReply> {
            co_return HttpReply { 200, R"({"nothingNew":true})", {}, {} };
        };
        facade = std::make_unique<LiveSummaryFacade>(
            store, std::make_unique<LiveSummaryService>(std::move(collaborators)));
    }
};

void BM_LiveSummarySnapshotAndRevision(benchmark::State &state)
{
    Call call;
    int edit = 0;
    const qsizetype bytes = call.facade->makeSnapshot().transcript.toUtf8().size();
    for (auto _ : state) {
        state.PauseTiming();
        // A newly admitted line, as during the call.
        appstate::StoreTestSeam::insertLine(
            call.store, callLines + edit, callEntry(callLines + edit, call.clock.now()));
        ++edit;
        state.ResumeTiming();
        const LiveSummarySnapshot snapshot = call.facade->makeSnapshot();
        benchmark::DoNotOptimize(LiveSummaryService::transcriptRevision(snapshot));
    }
    state.counters["transcript_bytes"] = double(bytes);
}
BENCHMARK(BM_LiveSummarySnapshotAndRevision)->Unit(benchmark::kMicrosecond);

// The first snapshot of a call, or one after an edit inside it: every line joined.
void BM_LiveSummarySnapshotJoiningEveryLine(benchmark::State &state)
{
    Call call;
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        appstate::StoreTestSeam::replaceLine(call.store, 0, callEntry(++edit, call.clock.now()));
        state.ResumeTiming();
        const LiveSummarySnapshot snapshot = call.facade->makeSnapshot();
        benchmark::DoNotOptimize(LiveSummaryService::transcriptRevision(snapshot));
    }
}
BENCHMARK(BM_LiveSummarySnapshotJoiningEveryLine)->Unit(benchmark::kMicrosecond);

void BM_LiveSummaryIndexOfScanOfTheSameText(benchmark::State &state)
{
    Call call;
    const QString text = call.facade->makeSnapshot().transcript;
    for (auto _ : state)
        benchmark::DoNotOptimize(text.indexOf(u"a phrase nobody said"_s));
}
BENCHMARK(BM_LiveSummaryIndexOfScanOfTheSameText)->Unit(benchmark::kMicrosecond);

void BM_LiveSummaryCanRefreshNowWithACachedSnapshot(benchmark::State &state)
{
    Call call;
    // One answered pass, so the check compares revisions.
    LiveSummaryService &service = call.facade->service();
    service.refreshNow();
    for (int spin = 0; spin < 10000 && (!service.lastSubmittedRevision() || service.hasPassInFlight()); ++spin)
        QCoreApplication::processEvents();
    if (!service.lastSubmittedRevision())
        state.SkipWithError("the pass did not finish");
    // Past the reply's cooldown, so the check takes the snapshot and compares its revision.
    const QDateTime later = call.clock.now().addSecs(3600);
    if (service.canRefreshNow(later))
        state.SkipWithError("the same transcript should not be refreshable");
    for (auto _ : state)
        benchmark::DoNotOptimize(call.facade->canRefreshNow(later));
}
BENCHMARK(BM_LiveSummaryCanRefreshNowWithACachedSnapshot)->Unit(benchmark::kMicrosecond);

void BM_LiveSummaryEvidenceOfThirtyItems(benchmark::State &state)
{
    Call call;
    const QString transcript = call.facade->makeSnapshot().transcript;
    QList<LiveSummaryService::ReplyItem> items;
    for (int i = 0; i < 30; ++i) {
        // Quotes from all over the call, a third of them not said at all.
        const int line = (i * 137) % callLines;
        items.append(
            { u"Item %1"_s.arg(i), i % 3 == 2 ? u"words nobody said %1"_s.arg(i) : callLine(line).mid(8, 40) });
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(LiveSummaryService::validatedEvidence(items, transcript));
}
BENCHMARK(BM_LiveSummaryEvidenceOfThirtyItems)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
