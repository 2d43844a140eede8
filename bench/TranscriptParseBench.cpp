// Reading a 64 MiB speaker-lines transcript (a million lines) through the format detection and
// its parser, against the least any reader pays: splitting the text and one pattern match a line.
#include "Models/HistoryImport/TranscriptFileParsers.h"

#include <QRegularExpression>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int lineCount = 1'000'000;

const QString &transcript()
{
    static const QString text = [] {
        const QStringList speakers { u"Alice Smith"_s, u"Bob"_s, u"Chidi Okafor"_s, u"Dana"_s };
        // About 70 bytes a line: a time, a name and a sentence of plain speech.
        const QString sentence = u"we should ship the draft on Thursday and review it again"_s;
        QString built;
        built.reserve(qsizetype(lineCount) * 70);
        for (int line = 0; line < lineCount; ++line) {
            const int seconds = (line * 3) % 360'000;
            built += u"%1:%2:%3 "_s.arg(seconds / 3600, 2, 10, QChar(u'0'))
                         .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                         .arg(seconds % 60, 2, 10, QChar(u'0'));
            built += speakers.at(line % speakers.size()) + u": "_s + sentence + u'\n';
        }
        return built;
    }();
    return text;
}

void parseSpeakerLinesFile(benchmark::State &state)
{
    const QString &text = transcript();
    for (auto _ : state) {
        const ImportedTranscript read = TranscriptFileParsers::parse(text, u"txt"_s);
        benchmark::DoNotOptimize(read.utterances.size());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void splitAndMatchEachLine(benchmark::State &state)
{
    const QString &text = transcript();
    const QRegularExpression pattern(uR"(^[\[\(]?(\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d{1,3})?)[\]\)]?\s+(.+)$)"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    pattern.optimize();
    for (auto _ : state) {
        qsizetype matched = 0;
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
            matched += pattern.match(line).hasMatch();
        benchmark::DoNotOptimize(matched);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

} // namespace

BENCHMARK(parseSpeakerLinesFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(splitAndMatchEachLine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
