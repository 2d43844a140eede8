// Formatting a ten-minute transcript with a punctuation model of a published model's size (6
// layers, H 512, 8 heads, intermediate 2048, windows of 256 ids; random 8-bit affine codes in
// groups of 64), at 2 and 8 threads. The recognition it is set against is GraniteBench's.
#include "DudodidIDE/GraniteTranscriptFormatter.h"

#include "support/PunctuationMicroCheckpoint.h"

#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// 160 words a minute; every tenth word is spelled letter by letter, so about 1.3 ids a word.
QString tenMinuteTranscript()
{
    const QStringList words { u"we"_s, u"go"_s, u"on"_s, u"the"_s, u"mat"_s, u"a"_s, u"cat"_s, u"is"_s, u"big"_s,
        u"dog"_s };
    QStringList text;
    for (int index = 0; index < 1600; ++index)
        text.append(words[index % words.size()]);
    return text.join(u' ');
}

const QString &modelFolder()
{
    static QTemporaryDir dir;
    static const QString folder
        = velmora::test::writePunctuationModel(dir.filePath(u"punctuation"_s), 7, { 6, 512, 8, 2048, 256, 512 }, 8, 64);
    return folder;
}

void BM_FormatTenMinutes(benchmark::State &state)
{
    static std::map<int, std::unique_ptr<velmora::PunctuationFormatter>> formatters;
    const int threads = int(state.range(0));
    auto &formatter = formatters[threads];
    if (!formatter)
        formatter = std::make_unique<velmora::PunctuationFormatter>(modelFolder(), threads);
    const QString text = tenMinuteTranscript();
    int windows = 0;
    for (auto _ : state) {
        windows = 0;
        const velmora::PunctuationFormattingResult result
            = formatter->format(text, nullptr, [&](const velmora::GraniteOperationProgress &progress) {
                  if (progress.message.startsWith(u"Formatting token window"_s))
                      ++windows;
              });
        benchmark::DoNotOptimize(result.text.size());
    }
    state.counters["windows"] = windows;
    state.counters["audio_seconds"] = 600;
}
BENCHMARK(BM_FormatTenMinutes)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
