// The texts of one answer on a long call: the system text and the two-part user text from a
// transcript of 200,000 characters (the goal: at most 20 ms), and the validation and downgrade of
// an artefact of 50 items against that transcript (the goal: at most 50 ms).
#include "AI/ModelPromptStyle.h"
#include "AI/SystemInstructions.h"
#include "Models/AI/ArtifactValidator.h"
#include "Platform/Text/UnicodeText.h"

#include <QCoreApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

// About 100 characters a line; enough lines for `characters` characters of formatted text.
QList<TranscriptEntry> makeTranscript(qsizetype characters)
{
    QList<TranscriptEntry> transcript;
    for (int i = 0; SystemInstructions::formatEntries(transcript).size() < characters; i += 50) {
        for (int j = i; j < i + 50; ++j) {
            const auto source = j % 3 ? TranscriptSource::system : TranscriptSource::mic;
            transcript.push_back(TranscriptEntry(QUuid::createUuid(), source,
                QStringLiteral("Line %1: Dana says we move the budget review to Friday and confirm the rollout.")
                    .arg(j),
                start.addSecs(j * 2), j % 5 ? std::optional<QString>() : std::optional(QStringLiteral("Dana")),
                TranscriptionEngine::server));
        }
    }
    return transcript;
}

void BM_PromptAssembly(benchmark::State &state)
{
    const QList<TranscriptEntry> transcript = makeTranscript(200000);
    const LLMModel model { QStringLiteral("claude-sonnet-5"), QStringLiteral("Claude Sonnet"), LLMProvider::anthropic,
        true, 200000, std::nullopt };
    const std::optional<QString> digest
        = state.range(0) ? std::optional(QStringLiteral("Earlier: the budget moved.")) : std::nullopt;
    for (auto _ : state) {
        const QString system = SystemInstructions::system({ QStringLiteral("Theme"), std::nullopt, std::nullopt,
            QStringLiteral("Skill"), ModelPromptStyle::guidance(model) });
        const auto bare = SystemInstructions::buildUserMessageParts({}, QStringLiteral("Notes"),
            QStringLiteral("What did we decide?"), digest, QStringLiteral("This is a meeting."));
        const qsizetype others = text::characterCount(system) + text::characterCount(bare.stable)
            + text::characterCount(bare.volatilePart);
        const auto parts = SystemInstructions::buildUserMessageParts(transcript, QStringLiteral("Notes"),
            QStringLiteral("What did we decide?"), digest, QStringLiteral("This is a meeting."),
            SystemInstructions::transcriptCharacterLimit(model.contextTokens, 8000, others));
        benchmark::DoNotOptimize(system);
        benchmark::DoNotOptimize(parts);
    }
}
BENCHMARK(BM_PromptAssembly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ArtifactValidation(benchmark::State &state)
{
    const QString transcript = SystemInstructions::formatEntries(makeTranscript(200000));
    SummaryArtifact summary;
    summary.tldr = { QStringLiteral("Budget moved") };
    QList<SummaryArtifact::QuotedItem> decisions;
    QList<SummaryArtifact::Action> actions;
    for (int i = 0; i < 25; ++i) {
        // Half found near the end of the call, half nowhere: both run the whole text.
        decisions.append({ QStringLiteral("Decision"),
            i % 2 ? QStringLiteral("Line %1: Dana says we move the budget").arg(1900 + i)
                  : QStringLiteral("we never said this %1").arg(i),
            QStringLiteral("Dana"), std::nullopt });
        actions.append({ QStringLiteral("Task"), i % 2 ? QStringLiteral("Dana Smith") : QStringLiteral("Ed"),
            std::nullopt, std::nullopt });
    }
    summary.decisions = decisions;
    summary.actions = actions;
    for (auto _ : state) {
        if (state.range(0))
            benchmark::DoNotOptimize(ArtifactValidator::downgrade(summary, transcript));
        else
            benchmark::DoNotOptimize(ArtifactValidator::validate(summary, transcript));
    }
}
// 0: validate, 1: downgrade.
BENCHMARK(BM_ArtifactValidation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
