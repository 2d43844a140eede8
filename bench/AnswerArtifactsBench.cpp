// The answer-side readers the store runs on the main thread while views draw: the chip reason
// over the last 1,500 characters of a transcript (goal: well under a frame, 16 ms, with its four
// patterns compiled per call), the starters of a three-hour saved call, and the action planner
// over a long answer and a few dozen tools.
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AI/ImportedCallStarters.h"
#include "Models/AI/PromptReason.h"
#include "Platform/Text/UnicodeText.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

QString transcript(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << QStringLiteral("Line %1: I will move the budget review to Friday, is the $2.5M figure final? "
                               "Security is a concern, we agreed on 20 percent.")
                    .arg(i);
    return text.join(QLatin1Char('\n'));
}

void BM_PromptReasonLast1500(benchmark::State &state)
{
    const QString tail = text::suffixCharacters(transcript(200), 1500);
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptReason::strongestHook(tail));
}
BENCHMARK(BM_PromptReasonLast1500)->Unit(benchmark::kMicrosecond);

// One line every two seconds for three hours.
void BM_ImportedCallStartersThreeHours(benchmark::State &state)
{
    const QString text = transcript(5400);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportedCallStarters::starters(text, false, 3));
}
BENCHMARK(BM_ImportedCallStartersThreeHours)->Unit(benchmark::kMillisecond);

void BM_PlanLongAnswer(benchmark::State &state)
{
    QString answer = QStringLiteral("We should schedule a call with the customer about the renewal.\n");
    for (int i = 0; i < 12; ++i)
        answer += QStringLiteral("- [ ] Item %1 — owner: Sam, due Friday\n").arg(i);
    answer += QString(QStringLiteral("Details of the plan. ")).repeated(200);
    QList<AnswerActionPlanner::ToolCapability> tools;
    const QStringList names { QStringLiteral("create_issue"), QStringLiteral("createPage"),
        QStringLiteral("post_message"), QStringLiteral("get_issue"), QStringLiteral("create_event"),
        QStringLiteral("delete_page") };
    for (int server = 0; server < 8; ++server) {
        for (const QString &name : names)
            tools.append({ QStringLiteral("server%1").arg(server), QStringLiteral("Server %1").arg(server), name,
                QStringLiteral("Creates things"), { QStringLiteral("title"), QStringLiteral("body") }, {}, {} });
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(AnswerActionPlanner::plan(answer, tools));
}
BENCHMARK(BM_PlanLongAnswer)->Unit(benchmark::kMillisecond);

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
