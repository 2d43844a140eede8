// The grounding of an answer and the scans it runs over everything the call holds, each beside a
// bare baseline: a grounding pass answered from its two-minute cache (goal: under 1 ms), the
// linked-document scan of 10 MB of context and a 12,000-character transcript (goal: under
// 20 ms, at most twice one regular-expression pass), and the glossary proposers' candidate mining
// of 5 MB (goal: under 50 ms).
#include "AI/GlossaryMiner.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Grounding/Grounding.h"
#include "Models/Integrations/GoogleLinkedDocuments.h"
#include "Models/PromptWorkflow.h"
#include "StoreBenchMain.h"
#include "Transcription/ConnectedGlossarySuggestionService.h"

#include <QRegularExpression>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Meeting prose with a name, an acronym and now and then a document link.
QString prose(qsizetype characters, bool withLinks)
{
    static const QStringList sentences { u"We agreed the renewal pricing with Arvantix before the launch. "_s,
        u"The SLO review moves to Thursday and Belcorix owns the rollout. "_s,
        u"Latency on the VectorBridge API stayed under the forecast. "_s,
        u"Hiring for the platform team waits for the budget decision. "_s };
    QString text;
    text.reserve(characters + 128);
    for (qsizetype index = 0; text.size() < characters; ++index) {
        text += sentences[index % sentences.size()];
        if (withLinks && index % 5000 == 0)
            text += u"See https://docs.google.com/document/d/Doc"_s + QString::number(index) + u"/edit. "_s;
    }
    text.truncate(characters);
    return text;
}

const QStringList &groundingTexts()
{
    static const QStringList texts { u"Renewal pricing"_s, u"What did we decide?"_s, prose(10 * 1024 * 1024, true),
        prose(12'000, true) };
    return texts;
}

void BM_BaselineOneRegexPassOverTheCallsTexts(benchmark::State &state)
{
    const QRegularExpression pattern(u"docs\\.google\\.com/document/d/([a-zA-Z0-9_-]+)"_s);
    for (auto _ : state) {
        qsizetype found = 0;
        for (const QString &text : groundingTexts()) {
            QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
            while (matches.hasNext())
                found += matches.next().capturedLength(1);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BaselineOneRegexPassOverTheCallsTexts)->Unit(benchmark::kMillisecond);

void BM_LinkedDocumentReferencesOverTheCallsTexts(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GoogleLinkedDocuments::references(groundingTexts()));
}
BENCHMARK(BM_LinkedDocumentReferencesOverTheCallsTexts)->Unit(benchmark::kMillisecond);

const QString &fiveMegabytes()
{
    static const QString text = prose(5 * 1024 * 1024, false);
    return text;
}

void BM_BaselineOneWordPassOverFiveMegabytes(benchmark::State &state)
{
    const QRegularExpression pattern(u"\\b[A-Z][A-Za-z0-9]+\\b"_s);
    for (auto _ : state) {
        qsizetype found = 0;
        QRegularExpressionMatchIterator matches = pattern.globalMatch(fiveMegabytes());
        while (matches.hasNext())
            found += matches.next().capturedLength();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BaselineOneWordPassOverFiveMegabytes)->Unit(benchmark::kMillisecond);

// The past-call proposer's mining: one source, terms said at least twice.
void BM_PastCallProposerCandidatesOfFiveMegabytes(benchmark::State &state)
{
    const QList<ConnectedGlossarySuggestionService::Source> sources { { u"Weekly sync"_s, fiveMegabytes() } };
    for (auto _ : state)
        benchmark::DoNotOptimize(ConnectedGlossarySuggestionService::extractCandidates(sources, {}, 2));
}
BENCHMARK(BM_PastCallProposerCandidatesOfFiveMegabytes)->Unit(benchmark::kMillisecond);

// The attached-context proposer's mining.
void BM_ContextProposerCandidatesOfFiveMegabytes(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GlossaryMiner::candidates(QStringList { fiveMegabytes() }, QStringList()));
}
BENCHMARK(BM_ContextProposerCandidatesOfFiveMegabytes)->Unit(benchmark::kMillisecond);

// The bare baseline of a pass answered at once: awaiting a coroutine that returns its list.
QCoro::Task<QList<GroundingSnippet>> readyList(QList<GroundingSnippet> snippets)
{
    co_return snippets;
}

void BM_BaselineAReadyListAwaited(benchmark::State &state)
{
    const QList<GroundingSnippet> snippets(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(readyList(snippets)));
}
BENCHMARK(BM_BaselineAReadyListAwaited)->Unit(benchmark::kMicrosecond);

// A workflow naming Google Calendar on a store without a grant: the first pass reads (its Google
// row signed out) and fills the cache; every later pass of the same prompt is a cache hit.
void BM_GroundingPassAnsweredFromItsCache(benchmark::State &state)
{
    AppState store { AppStateDependencies {} };
    store.assistantSettings().setUseConnectedAppsInPrompts(true);
    PromptWorkflow workflow;
    workflow.googleServices = { GoogleService::calendar };
    workflow.includeLedger = false;
    const auto pass = [&] {
        return QCoro::waitFor(store.grounding().groundingSnippets(store.lifetime(), workflow, u"summary"_s,
            u"What did we decide on pricing?"_s, 0, std::nullopt, false, std::nullopt, std::nullopt, nullptr));
    };
    pass();
    for (auto _ : state)
        benchmark::DoNotOptimize(pass());
}
BENCHMARK(BM_GroundingPassAnsweredFromItsCache)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
