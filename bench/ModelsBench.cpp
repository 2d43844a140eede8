// The data model's coding costs on a long call, each against a bare QJsonDocument round trip of
// the same bytes (the goal: at most 1.5 times the bare parse), and the card evidence check on a
// three-hour transcript.
#include "Models/AIExchange.h"
#include "Models/SuggestionGrounding.h"
#include "Models/TranscriptEntry.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

// A fixed UTC start keeps every timestamp the same from run to run; only the random IDs differ.
const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

// Builds lines of nearly equal length whose numbers make each one unique, which the evidence
// checks rely on to quote a single line.
QList<TranscriptEntry> makeTranscript(int lines)
{
    QList<TranscriptEntry> transcript;
    transcript.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        // Every third line comes from the microphone: 0, 3 and 6 are mic, 1, 2, 4 and 5 are
        // system.
        const auto source = i % 3 ? TranscriptSource::system : TranscriptSource::mic;
        transcript.push_back(TranscriptEntry(QUuid::createUuid(), source,
            QStringLiteral("Line %1: we should move the budget review to Friday and "
                           "confirm the owner of the rollout plan.")
                .arg(i),
            start.addSecs(i * 2), i % 5 ? std::optional<QString>() : std::optional(QStringLiteral("Dana")),
            TranscriptionEngine::server, std::nullopt, std::nullopt, start.addSecs(i * 2 + 2)));
    }
    return transcript;
}

QList<AIExchange> makeExchanges(int count)
{
    QList<AIExchange> exchanges;
    for (int i = 0; i < count; ++i) {
        AIExchange exchange;
        exchange.id = QUuid::createUuid();
        exchange.prompt = QStringLiteral("What did we decide about the budget? (%1)").arg(i);
        // The sentence has 46 characters, so each answer has 552.
        exchange.answer = QString(QStringLiteral("The team agreed to move the review to Friday. ")).repeated(12);
        exchange.at = start.addSecs(i * 60);
        exchange.completedAt = exchange.at.addSecs(4);
        exchange.status = AIExchangeStatus::succeeded;
        exchanges.push_back(exchange);
    }
    return exchanges;
}

// Turns each entry into a JSON value through its own toJson, then writes one compact document. The
// two keys must match those in decodeCall, or the lists would come back empty.
QByteArray encodeCall(const QList<TranscriptEntry> &transcript, const QList<AIExchange> &exchanges)
{
    QJsonArray lines;
    for (const auto &line : transcript)
        lines.append(line.toJson());
    QJsonArray history;
    for (const auto &exchange : exchanges)
        history.append(exchange.toJson());
    QJsonObject call;
    call.insert(QStringLiteral("transcript"), lines);
    call.insert(QStringLiteral("exchanges"), history);
    return QJsonDocument(call).toJson(QJsonDocument::Compact);
}

// Appends to the lists without clearing them, so the caller must pass empty ones. Bytes that don't
// parse give an empty object and leave both lists as they were.
void decodeCall(const QByteArray &bytes, QList<TranscriptEntry> &transcript, QList<AIExchange> &exchanges)
{
    const QJsonObject call = QJsonDocument::fromJson(bytes).object();
    for (const QJsonValue &line : call.value(QStringLiteral("transcript")).toArray())
        transcript.push_back(TranscriptEntry::fromJson(line));
    for (const QJsonValue &exchange : call.value(QStringLiteral("exchanges")).toArray())
        exchanges.push_back(AIExchange::fromJson(exchange));
}

// The baseline parses and writes the document without building any model type.
void BM_BareJsonRoundTrip(benchmark::State &state)
{
    // 5,000 lines and 100 exchanges, the same counts as in the model benchmark, encoded once
    // before timing.
    const QByteArray bytes = encodeCall(makeTranscript(5000), makeExchanges(100));
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Compact).size());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareJsonRoundTrip)->Unit(benchmark::kMillisecond);

// Does the baseline's parse and write, plus the conversion to model objects and back; the gap
// between the two is the cost of the types.
void BM_CallDecodeAndEncode(benchmark::State &state)
{
    const QByteArray bytes = encodeCall(makeTranscript(5000), makeExchanges(100));
    for (auto _ : state) {
        // New lists on every pass. Kept outside the loop, they would hold 10,000 lines by the
        // second pass.
        QList<TranscriptEntry> transcript;
        QList<AIExchange> exchanges;
        decodeCall(bytes, transcript, exchanges);
        benchmark::DoNotOptimize(encodeCall(transcript, exchanges).size());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_CallDecodeAndEncode)->Unit(benchmark::kMillisecond);

// Three hours at one line every two seconds, checked for a quote near its end.
void BM_CardEvidenceCheckThreeHours(benchmark::State &state)
{
    // The transcript is joined once, before the loop, so only the check is timed.
    QString text;
    for (const auto &line : makeTranscript(5400))
        text += line.text() + QLatin1Char('\n');
    const std::optional<QString> quote = QStringLiteral("Line 5300: we should move the budget review to Friday");
    for (auto _ : state)
        benchmark::DoNotOptimize(SuggestionGrounding::contains(quote, text));
}
BENCHMARK(BM_CardEvidenceCheckThreeHours)->Unit(benchmark::kMillisecond);

// Same text and quote as the check above, but the transcript is prepared once and reused, as when
// many quotes are checked against one call.
void BM_CardEvidenceCheckPrepared(benchmark::State &state)
{
    QString text;
    for (const auto &line : makeTranscript(5400))
        text += line.text() + QLatin1Char('\n');
    // Built outside the loop, so its cost isn't in the reported time; compare with the unprepared
    // check to see what reuse saves.
    const SuggestionGrounding::PreparedTranscript prepared(text);
    const std::optional<QString> quote = QStringLiteral("Line 5300: we should move the budget review to Friday");
    for (auto _ : state)
        benchmark::DoNotOptimize(SuggestionGrounding::contains(quote, prepared));
}
BENCHMARK(BM_CardEvidenceCheckPrepared)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows. Anything left over, such as a mistyped flag, ends the
    // program with 1 instead of running with unintended settings.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
