// Shaping connected-app reads for a prompt: five reads of 4,000 characters each into the default
// 6,000-character budget, and reads of 200 sentences in all, where every sentence is tested
// against every accepted one. The goal: under 2 ms each.
#include "Models/MCP/GroundingContextPolicy.h"

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

const QStringList words { QStringLiteral("budget"), QStringLiteral("renewal"), QStringLiteral("pricing"),
    QStringLiteral("rollout"), QStringLiteral("owner"), QStringLiteral("migration"), QStringLiteral("contract"),
    QStringLiteral("security"), QStringLiteral("review"), QStringLiteral("launch"), QStringLiteral("customer"),
    QStringLiteral("latency"), QStringLiteral("deadline"), QStringLiteral("forecast"), QStringLiteral("hiring") };

// A sentence of eight words that differs from its neighbours, with a number in every third.
QString sentence(int source, int index)
{
    QStringList picked;
    for (int w = 0; w < 8; ++w)
        picked.append(words[(source * 7 + index * 3 + w * 5) % words.size()]);
    QString text = picked.join(QLatin1Char(' '));
    text[0] = text[0].toUpper();
    if (index % 3 == 0)
        text += QStringLiteral(" at %1 percent").arg(source * 100 + index);
    return text + QLatin1Char('.');
}

QList<GroundingSnippet> reads(int sources, int sentencesEach, qsizetype characters)
{
    QList<GroundingSnippet> snippets;
    for (int s = 0; s < sources; ++s) {
        GroundingSnippet snippet;
        snippet.sourceID = QStringLiteral("mcp:app%1").arg(s);
        snippet.serverName = QStringLiteral("App %1").arg(s);
        QString text;
        for (int i = 0; i < sentencesEach && (characters == 0 || text.size() < characters); ++i)
            text += sentence(s, i) + (i % 4 == 3 ? QLatin1Char('\n') : QLatin1Char(' '));
        snippet.text = characters == 0 ? text : text.left(characters);
        snippets.append(snippet);
    }
    return snippets;
}

const QString query = QStringLiteral("What did we decide on the renewal pricing and the rollout owner?");

void BM_OptimizedSnippetsFiveReadsOf4000(benchmark::State &state)
{
    const QList<GroundingSnippet> snippets = reads(5, 1000, 4000);
    for (auto _ : state)
        benchmark::DoNotOptimize(GroundingContextPolicy::optimizedSnippets(snippets, query));
}
BENCHMARK(BM_OptimizedSnippetsFiveReadsOf4000)->Unit(benchmark::kMillisecond);

void BM_OptimizedSnippets200Units(benchmark::State &state)
{
    const QList<GroundingSnippet> snippets = reads(5, 40, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(GroundingContextPolicy::optimizedSnippets(snippets, query));
}
BENCHMARK(BM_OptimizedSnippets200Units)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
