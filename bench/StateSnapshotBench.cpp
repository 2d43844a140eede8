// The state dump of a two-hour call (2,000 lines, 100 answers): how long the main thread is held
// building and encoding the document, against a bare QJsonDocument of the same two arrays. The
// goals: under 30 ms, and at most twice the bare document.
#include "App/LiveTestSnapshot.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "StoreBenchMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using seam = appstate::StoreTestSeam;

// The fixture both benchmarks share. The same entries go into the store, for the snapshot, and
// stay in the two lists, for the bare document, so both encode the same call.
struct TwoHourCall
{
    std::unique_ptr<AppState> store = std::make_unique<AppState>(AppStateDependencies {});
    QList<TranscriptEntry> lines;
    QList<AIExchange> answers;

    TwoHourCall()
    {
        // A fixed start keeps the timestamps alike from run to run. The ids are random but of
        // equal length.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        // Lines come 3.6 s apart, so 2,000 of them fill 7,200 s. Every third line is from the
        // microphone, and odd lines alone have a speaker, so both the set and the empty case are
        // encoded.
        for (int i = 0; i < 2000; ++i)
            lines.append(TranscriptEntry(QUuid::createUuid(), i % 3 ? TranscriptSource::system : TranscriptSource::mic,
                u"Line %1: the migration to the new billing system should slip by about two weeks."_s.arg(i),
                start.addMSecs(qint64(i) * 3600), i % 2 ? std::optional(u"Dana"_s) : std::nullopt,
                TranscriptionEngine::local));
        seam::setTranscript(*store, lines);
        // One answer every 72 s spreads 100 of them over the same 7,200 s; the last comes at 7,128
        // s.
        for (int i = 0; i < 100; ++i) {
            AIExchange exchange;
            exchange.id = QUuid::createUuid();
            exchange.prompt = u"What did we decide about the budget?"_s;
            exchange.answer
                = u"The team agreed to move the review to Friday and Dana owns the rollout plan. "_s.repeated(6);
            exchange.at = start.addSecs(i * 72);
            // Both optional times must be set, because the bare document dereferences them without
            // a check.
            exchange.promptedAt = exchange.at.addSecs(-5);
            exchange.completedAt = exchange.at;
            exchange.status = AIExchangeStatus::succeeded;
            answers.append(exchange);
        }
        seam::setAIHistory(*store, answers);
    }
};

// Keeps the milliseconds as a fraction: the second line, 3.6 s after the start, gives
// 1700000003.6.
double seconds(const QDateTime &at)
{
    return double(at.toMSecsSinceEpoch()) / 1000.0;
}

void BM_Snapshot(benchmark::State &state)
{
    TwoHourCall call;
    qsizetype bytes = 0;
    for (auto _ : state) {
        // The time passed in is the fixed start plus 7,200 s, the end of the call.
        const QByteArray document = LiveTestSnapshot::snapshotJSON(*call.store, u"dump-1"_s, 1'700'007'200.0);
        bytes = document.size();
        benchmark::DoNotOptimize(document.constData());
    }
    // The size of the last document, to set beside the other benchmark's when their times are
    // compared.
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

// The same lines and answers, each with the same keys, written by Qt's own writer.
void BM_BareDocument(benchmark::State &state)
{
    TwoHourCall call;
    qsizetype bytes = 0;
    for (auto _ : state) {
        // The arrays are built anew in each pass, so the time covers building as well as encoding.
        QJsonArray transcript;
        for (const TranscriptEntry &line : call.lines)
            transcript.append(QJsonObject { { u"text"_s, line.text() }, { u"source"_s, line.source().rawValue() },
                { u"speaker"_s, line.speaker().value_or(QString()) },
                { u"transcriptionEngine"_s, line.transcriptionEngine()->rawValue() },
                { u"at"_s, seconds(line.timestamp()) } });
        QJsonArray history;
        for (const AIExchange &exchange : call.answers)
            history.append(QJsonObject { { u"id"_s, exchange.id.toString(QUuid::WithoutBraces).toUpper() },
                { u"prompt"_s, exchange.prompt }, { u"answer"_s, exchange.answer }, { u"at"_s, seconds(exchange.at) },
                { u"promptedAt"_s, seconds(*exchange.promptedAt) },
                { u"completedAt"_s, seconds(*exchange.completedAt) }, { u"status"_s, exchange.status.rawValue() },
                { u"current"_s, false } });
        const QByteArray document
            = QJsonDocument(QJsonObject { { u"transcriptFull"_s, transcript }, { u"aiHistoryFull"_s, history } })
                  .toJson(QJsonDocument::Indented);
        bytes = document.size();
        benchmark::DoNotOptimize(document.constData());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_BareDocument)->Unit(benchmark::kMillisecond);

} // namespace

// The shared main points the settings folders at a temporary directory before a benchmark body
// builds its store.
int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
