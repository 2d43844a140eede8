// The delta gate on a streamed answer: 20,000 characters of prose (with an em dash and accents,
// and two request lines) in deltas of one to four characters, against a plain forwarder of the
// same deltas in the same run: the gate with request detection off, which still takes its lock
// and keeps the pass's visible text. Goal: at most three times the forwarder, under 5 ms per
// answer. The bare callback shows what forwarding costs without any gate at all.
#include "Models/AI/DeltaGate.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <functional>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype answerCharacters = 20000;

QStringList answerDeltas()
{
    const QString paragraph = u"The rollout moved to March — finance signed off on the café budget, and "_s
                              u"the team agreed to review the naïve estimate next week.\n\n"_s;
    QString answer = u"⟦read: notion/search {\"query\":\"rollout\"}⟧\n"_s;
    while (answer.size() < answerCharacters / 2)
        answer += paragraph;
    answer += u"⟦read: linear/list-issues roadmap⟧\n"_s;
    while (answer.size() < answerCharacters)
        answer += paragraph;
    answer.truncate(answerCharacters);
    QStringList deltas;
    for (qsizetype at = 0, step = 1; at < answer.size(); at += step, step = step % 4 + 1)
        deltas.append(answer.mid(at, step));
    return deltas;
}

void gateOverAnAnswer(benchmark::State &state, bool detectRequests)
{
    const QStringList deltas = answerDeltas();
    qsizetype shown = 0;
    for (auto _ : state) {
        DeltaGate gate([&shown](const QString &text) { shown += text.size(); });
        gate.beginResponse(detectRequests);
        for (const QString &delta : deltas)
            gate.accept(delta);
        gate.flush();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["deltas"] = double(deltas.size());
}

void deltaGateOverAnAnswer(benchmark::State &state)
{
    gateOverAnAnswer(state, true);
}

void plainForwarderOverAnAnswer(benchmark::State &state)
{
    gateOverAnAnswer(state, false);
}

void bareCallbackOverAnAnswer(benchmark::State &state)
{
    const QStringList deltas = answerDeltas();
    qsizetype shown = 0;
    for (auto _ : state) {
        const std::function<void(const QString &)> forward = [&shown](const QString &text) { shown += text.size(); };
        for (const QString &delta : deltas)
            forward(delta);
        benchmark::DoNotOptimize(shown);
    }
    state.counters["deltas"] = double(deltas.size());
}

} // namespace

BENCHMARK(deltaGateOverAnAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(plainForwarderOverAnAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareCallbackOverAnAnswer)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
