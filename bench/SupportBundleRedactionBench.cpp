// Redaction of a support bundle's error messages on 1 MB of text: ordinary prose with a few
// credentials and addresses, and the inputs that made the earlier regular expressions backtrack
// over every start (one long run of token characters, one long local part before an "@"). Goal:
// linear in the input, so each shape takes about as long per byte as the prose.
#include "Diagnostics/SupportBundleExporter.h"

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype megabyte = 1 << 20;

QString prose()
{
    const QString sentence = u"Request to https://api.example.com/v1/chat failed (502) for jane.doe@example.org "_s
                             u"with Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl after 3 tries; "_s
                             u"the café's naïve retry kept ya29.a0AfH6SMBx-token and sk-abcdefghijklmnop. "_s;
    QString text;
    while (text.size() < megabyte)
        text += sentence;
    return text;
}

void redact(benchmark::State &state, const QString &text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SupportBundle::redact(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(char16_t)));
}

void BM_Prose(benchmark::State &state)
{
    static const QString text = prose();
    redact(state, text);
}
BENCHMARK(BM_Prose)->Unit(benchmark::kMillisecond);

void BM_OneTokenRun(benchmark::State &state)
{
    static const QString text = QString(megabyte, u'a') + u".bb"_s;
    redact(state, text);
}
BENCHMARK(BM_OneTokenRun)->Unit(benchmark::kMillisecond);

void BM_LongLocalPart(benchmark::State &state)
{
    static const QString text = QString(megabyte, u'a') + u"@example"_s;
    redact(state, text);
}
BENCHMARK(BM_LongLocalPart)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
