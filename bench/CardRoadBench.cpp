// The card road's main-thread cost per admitted line on a 2-hour call (2,000 lines, about 150k
// characters) and on a short one (100 lines): a line admitted with ten questions held in the
// settling pen, and with one of them released on that line (the admission of a card over the
// whole transcript), against the same admission with the pen empty. Goal: added at most 1 ms
// median and 5 ms at the 99th percentile, flat from 100 to 2,000 lines. Each case reports its
// per-line median and 99th percentile (µs) as counters.
#include "AppState/AppState.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigKeys.h"
#include "Platform/Settings/UserDefaults.h"
#include "StoreBenchMain.h"

#include <algorithm>
#include <chrono>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime callStart(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

const QString roadWords[] = { u"budget"_s, u"owner"_s, u"rollout"_s, u"friday"_s, u"review"_s, u"hiring"_s, u"vendor"_s,
    u"launch"_s, u"pricing"_s, u"support"_s, u"roadmap"_s, u"metrics"_s };

// About 75 characters, words and numbers differing from line to line.
QString roadSentence(int i)
{
    return u"item %1 the %2 and %3 need a %4 check before %5 okay"_s.arg(i).arg(
        roadWords[i % 12], roadWords[(i / 12) % 12], roadWords[(i / 7) % 12], roadWords[(i / 3) % 12]);
}

TranscriptEntry roadLine(int i)
{
    return TranscriptEntry(QUuid::createUuid(), i % 3 ? TranscriptSource::system : TranscriptSource::mic,
        roadSentence(i), callStart.addSecs(i * 3), std::nullopt, TranscriptionEngine::deepgram);
}

enum class Pen { empty, held, releasing };

void BM_AdmitLineWithCardRoad(benchmark::State &bench)
{
    const int lines = int(bench.range(0));
    const Pen pen = Pen(bench.range(1));
    AppStateDependencies dependencies;
    dependencies.hooks.microphoneIsolatedOverride = true;
    auto state = std::make_unique<AppState>(std::move(dependencies));
    UserDefaults::standard().setBool(QString(Config::Keys::deduplicate), false);
    appstate::StoreTestSeam::setStatus(*state, appstate::RecordingStatus::recording);

    QList<TranscriptEntry> base;
    for (int i = 0; i < lines; ++i)
        base.append(roadLine(i));
    QList<Suggestion> questions;
    for (int i = 0; i < 10; ++i)
        questions.append(
            Suggestion { .title = u"Who signs off on the %1 plan for region %2?"_s.arg(roadWords[i], QChar(u'a' + i)),
                .kind = SuggestionKind::question });

    // Held as merges earlier in the call leave them: anchored at the last line, and for a release
    // one anchored six lines back, which this line takes past 450 characters.
    const auto anchoredAt = [&](qsizetype row) {
        return BlindSpotSettling::LineAnchor { base[row].id(), base[row].timestamp() };
    };
    QList<BlindSpotSettling::Pending> held;
    for (qsizetype i = 0; i < questions.size(); ++i)
        held.append(BlindSpotSettling::Pending {
            questions[i], 0, anchoredAt(pen == Pen::releasing && i == 0 ? lines - 6 : lines - 1) });
    appstate::StoreTestSeam::setTranscript(*state, base);

    std::vector<double> samples;
    int next = lines;
    for (auto _ : bench) {
        bench.PauseTiming();
        appstate::StoreTestSeam::setSuggestions(*state, {});
        appstate::StoreTestSeam::setTranscript(*state, base);
        appstate::StoreTestSeam::setBlindSpotPen(
            *state, pen == Pen::empty ? QList<BlindSpotSettling::Pending>() : held);
        const TranscriptEntry line = roadLine(next++);
        bench.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(state->chunkRoad().admitTranscriptEntry(line));
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    }
    if (pen == Pen::releasing && state->cardRoad().pen().size() != 9)
        bench.SkipWithError("the question was not released");
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        bench.counters["median_us"] = samples[samples.size() / 2];
        bench.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}
BENCHMARK(BM_AdmitLineWithCardRoad)
    ->ArgNames({ "lines", "pen" })
    ->ArgsProduct({ { 100, 2000 }, { int(Pen::empty), int(Pen::held), int(Pen::releasing) } })
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
