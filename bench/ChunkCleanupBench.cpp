// The clean-up a live chunk meets on its way into the transcript, with every window full: the
// previous chunk to stitch against, a minute of far-side words at the echo table's bound (32
// lines, 2,048 words, against a chunk of 1,024), 40 lines of 400 characters in the last 14 s for
// the duplicate tests, and 200 glossary terms. A microphone chunk (stitch, echo cut, attribution,
// glossary, artefacts, noise and duplicates) and a far-side chunk (the same with the microphone
// echo test) on transcripts of 100 and 10,000 lines, against the bare insert of a line with the
// clean-up off. Goal: the 10,000-line cost within 1.2x of the 100-line cost, p99 under 8 ms.
// Reported per run: the mean and, as counters, the median and p99 of the single chunks (ms).
#include "AppState/AppState.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/StoreTestSeam.h"
#include "Platform/Settings/UserDefaults.h"
#include "StoreBenchMain.h"
#include "Transcription/TranscriptionService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

class SilentEngine final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
};

// Pseudo-random words, so no line repeats another and every test runs to its end.
QString words(std::mt19937 &random, int count, int shortWords)
{
    std::uniform_int_distribution<int> letter(0, 25);
    QStringList result;
    for (int i = 0; i < count; ++i) {
        QString word;
        for (int j = 0, length = i < shortWords ? 5 : 6; j < length; ++j)
            word += QChar(u'a' + letter(random));
        result.append(word);
    }
    return result.join(u' ');
}

// 64 words in exactly 400 characters.
QString fullLine(std::mt19937 &random)
{
    return words(random, 64, 47);
}

QString glossary()
{
    std::mt19937 random(7);
    QStringList terms;
    for (int i = 0; i < 200; ++i)
        terms.append(i % 4 == 0 ? u"Acme%1 Cloud"_s.arg(i) : u"Term%1x"_s.arg(i));
    return terms.join(u", "_s);
}

QList<TranscriptEntry> makeTranscript(int lines)
{
    std::mt19937 random(11);
    QList<TranscriptEntry> transcript;
    transcript.reserve(lines);
    const QDateTime tailStart = start.addSecs(qint64(lines) * 2);
    for (int i = 0; i < lines; ++i) {
        // The last 40 lie within 14 s (34 of them far side, within the echo's minute).
        const int fromEnd = lines - i;
        const bool tail = fromEnd <= 40;
        const QDateTime at = tail ? tailStart.addMSecs(qint64(40 - fromEnd) * 340) : start.addSecs(qint64(i) * 2 - 120);
        const TranscriptSource source = tail ? (fromEnd % 7 == 0 ? TranscriptSource::mic : TranscriptSource::system)
                                             : (i % 3 ? TranscriptSource::system : TranscriptSource::mic);
        transcript.append(TranscriptEntry(
            QUuid::createUuid(), source, fullLine(random), at, std::nullopt, TranscriptionEngine::local));
    }
    return transcript;
}

std::unique_ptr<AppState> makeStore(bool cleanUp)
{
    UserDefaults::standard().setBool(u"transcription.deduplicate"_s, cleanUp);
    UserDefaults::standard().setString(u"transcription.glossary"_s, cleanUp ? glossary() : QString());
    AppStateDependencies dependencies;
    dependencies.hooks.microphoneIsolatedOverride = false; // the microphone hears the far side
    auto state = std::make_unique<AppState>(std::move(dependencies));
    appstate::StoreTestSeam::setStatus(*state, appstate::RecordingStatus::recording);
    return state;
}

// A fresh transcript the store holds alone, so no edit copies the whole call.
void reset(AppState &state, const QList<TranscriptEntry> &base)
{
    appstate::StoreTestSeam::setTranscript(state, base);
    appstate::StoreTestSeam::insertLine(
        state, 0, TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"hello"_s, start.addSecs(-7200)));
}

// Runs `work` on the clock and notes its own time in milliseconds.
template<typename Work> void timed(std::vector<double> &milliseconds, Work &&work)
{
    const auto began = std::chrono::steady_clock::now();
    work();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
}

void report(benchmark::State &bench, std::vector<double> &milliseconds)
{
    if (milliseconds.empty())
        return;
    std::sort(milliseconds.begin(), milliseconds.end());
    bench.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    bench.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
    bench.SetComplexityN(bench.range(0));
}

void BM_ChunkCleanup(benchmark::State &bench)
{
    const int lines = int(bench.range(0));
    const bool mic = bench.range(1) == 1;
    auto state = makeStore(true);
    const QList<TranscriptEntry> base = makeTranscript(lines);
    auto engine = std::make_shared<SilentEngine>();
    std::mt19937 random(3);
    const QDateTime at = base.last().timestamp().addMSecs(300);
    std::vector<double> milliseconds;
    for (auto _ : bench) {
        bench.PauseTiming();
        reset(*state, base);
        const TranscriptSource source = mic ? TranscriptSource::mic : TranscriptSource::system;
        appstate::StoreTestSeam::setLastChunkText(*state, { { source.value, fullLine(random) } });
        appstate::DecodedChunk chunk;
        chunk.current = [] { return true; };
        chunk.capturedAt = at;
        chunk.source = source;
        chunk.text = mic ? words(random, 1024, 700) : fullLine(random);
        chunk.wav = QByteArray(44 + 12 * 32000, '\0');
        chunk.engine = TranscriptionEngine::local;
        chunk.transcriber = engine;
        bench.ResumeTiming();
        timed(milliseconds, [&] { benchmark::DoNotOptimize(state->chunkRoad().admitDecodedChunk(chunk)); });
    }
    report(bench, milliseconds);
}
BENCHMARK(BM_ChunkCleanup)
    ->ArgsProduct({ { 100, 10000 }, { 0, 1 } })
    ->ArgNames({ "lines", "mic" })
    ->Unit(benchmark::kMillisecond);

// The same line put straight into the transcript, nothing checked.
void BM_BareInsert(benchmark::State &bench)
{
    const int lines = int(bench.range(0));
    auto state = makeStore(false);
    const QList<TranscriptEntry> base = makeTranscript(lines);
    std::mt19937 random(3);
    const QDateTime at = base.last().timestamp().addMSecs(300);
    std::vector<double> milliseconds;
    for (auto _ : bench) {
        bench.PauseTiming();
        reset(*state, base);
        const TranscriptEntry entry(QUuid::createUuid(), TranscriptSource::system, fullLine(random), at, std::nullopt,
            TranscriptionEngine::local);
        const qsizetype row = state->recordingState().transcript.value().size();
        bench.ResumeTiming();
        timed(milliseconds, [&] { appstate::StoreTestSeam::insertLine(*state, row, entry); });
    }
    report(bench, milliseconds);
}
BENCHMARK(BM_BareInsert)->Arg(100)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
