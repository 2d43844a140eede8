// Line admission on a two-hour, two-track call of 2,000 lines (a line every 3.6 s, the far side's
// lines partly echoed into the microphone): the cost of admitting the next line once 100, 500,
// 1,000 or 2,000 lines are in, with the loudspeakers (echo removal at work) and with headphones.
// Goal: flat per line from 100 to 2,000 lines.
#include "AppState/AppState.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/StoreTestSeam.h"
#include "StoreBenchMain.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);
constexpr qint64 lineSpacingMs = 3600;

const QString words[] = { u"budget"_s, u"owner"_s, u"rollout"_s, u"friday"_s, u"review"_s, u"hiring"_s, u"vendor"_s,
    u"launch"_s, u"pricing"_s, u"support"_s, u"roadmap"_s, u"metrics"_s, u"contract"_s, u"design"_s, u"release"_s,
    u"customer"_s, u"partner"_s, u"invoice"_s, u"report"_s, u"agenda"_s };

// Lines that differ in their words, so that none repeats another.
QString sentence(int i)
{
    return u"the %1 and the %2 need a %3 before the %4 %5"_s.arg(
        words[i % 20], words[(i / 20) % 20], words[(i / 7) % 20], words[(i / 3) % 20], words[(i / 11) % 20]);
}

// A word of letters only (a number would meet the numeral guard) that no other variant has.
QString variantWord(int variant)
{
    QString word = u"v"_s;
    for (int rest = variant; rest > 0; rest /= 26)
        word += QChar(u'a' + rest % 26);
    return word;
}

// The call: the far side and the user take turns; every fourth far-side line comes back on the
// microphone 0.8 s later, after the user's own words. Each variant gives its lines a word of their
// own, so a line admitted again is new text, as every line of a real call is.
QList<TranscriptEntry> call(int lineCount, int variant = 0)
{
    QList<TranscriptEntry> lines;
    lines.reserve(lineCount);
    for (int i = 0; i < lineCount; ++i) {
        const QDateTime at = start.addMSecs(i * lineSpacingMs);
        const bool farSide = i % 2 == 0;
        QString text = sentence(i) + u" "_s + variantWord(variant);
        if (!farSide && i % 8 == 1)
            text = u"okay so "_s + sentence(i) + u" "_s + lines.last().text();
        lines.append(TranscriptEntry(QUuid::createUuid(), farSide ? TranscriptSource::system : TranscriptSource::mic,
            text, farSide ? at : at.addMSecs(800 - lineSpacingMs), std::nullopt, TranscriptionEngine::local));
    }
    return lines;
}

void BM_AdmitLine(benchmark::State &bench)
{
    const int admitted = int(bench.range(0));
    const bool speakers = bench.range(1) != 0;
    AppStateDependencies dependencies;
    dependencies.hooks.microphoneIsolatedOverride = !speakers;
    auto state = std::make_unique<AppState>(std::move(dependencies));
    appstate::StoreTestSeam::setStatus(*state, appstate::RecordingStatus::recording);
    appstate::StoreTestSeam::setActiveSessionLanguage(*state, u"en"_s);
    // The transcript the next lines meet, and the next eight lines (far-side lines, the user's
    // answers, one carrying an echo), in many variants.
    const QList<TranscriptEntry> before = call(admitted - 8);
    QList<QList<TranscriptEntry>> next;
    for (int variant = 1; variant <= 100; ++variant)
        next.append(call(admitted, variant).mid(admitted - 8, 8));
    qsizetype round = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        appstate::StoreTestSeam::setTranscript(*state, before);
        const QList<TranscriptEntry> &lines = next[round++ % next.size()];
        bench.ResumeTiming();
        for (const TranscriptEntry &line : lines)
            benchmark::DoNotOptimize(state->chunkRoad().admitTranscriptEntry(line));
    }
    bench.SetItemsProcessed(bench.iterations() * 8);
}
BENCHMARK(BM_AdmitLine)
    ->ArgNames({ "lines", "speakers" })
    ->ArgsProduct({ { 100, 500, 1000, 2000 }, { 1, 0 } })
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
