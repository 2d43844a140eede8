// The Granite engine's front end on 122.88 s of audio (one chunk at the recognizer's default):
// the log-mel features with deltas and stacked frames ("features/granite") beside the Whisper
// runtime's log-mel of the same samples ("features/whisper", 80 bands, one thread). Goal: the
// first within 1.5× the second.
//
// With --model DIR --wav FILE it times that checkpoint's recognizer instead: the load
// ("model/load"), then one transcription of the file at `fp16` ("model/transcribe", real-time
// factor as a counter), and prints the text once.
#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteRecognizer.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModelGenerator.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

constexpr double chunkSeconds = 122.88;

// Two tones under a slow swell: energy in several bands, no silence the log floor would hide.
QList<float> testSignal()
{
    QList<float> samples(qsizetype(std::lround(chunkSeconds * 16000)));
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const float t = float(i) / 16000.0f;
        samples[i] = 0.2f * std::sin(t * 2200.0f) * std::sin(t * 3.0f) + 0.05f * std::sin(t * 9100.0f);
    }
    return samples;
}

void graniteFeatures(benchmark::State &state)
{
    const QList<float> samples = testSignal();
    const GraniteFeatureExtractor extractor;
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor(samples).values.data());
    state.counters["audio_s"] = chunkSeconds;
}

void whisperFeatures(benchmark::State &state)
{
    const QList<float> samples = testSignal();
    const std::vector<float> filters = WhisperModelGenerator::melFilterBank(80);
    for (auto _ : state) {
        const WhisperMelFeatures mel
            = WhisperMelFeatures::compute(samples.constData(), size_t(samples.size()), filters, 80);
        benchmark::DoNotOptimize(mel.at(0, 0));
    }
    state.counters["audio_s"] = chunkSeconds;
}

void modelLoad(benchmark::State &state, const QString &folder)
{
    for (auto _ : state) {
        const GraniteCTCRecognizer recognizer(folder);
        benchmark::DoNotOptimize(&recognizer);
    }
}

void modelTranscribe(benchmark::State &state, GraniteCTCRecognizer &recognizer, const GraniteAudio &audio)
{
    bool printed = false;
    for (auto _ : state) {
        const GraniteTranscription result = recognizer.transcribe(audio, GraniteActivationPrecision::fp16, 0, 0,
            GraniteCTCRecognizer::defaultAudioChunkDuration, GraniteCTCRecognizer::defaultAudioChunkContext, nullptr,
            {});
        if (!printed) {
            std::printf("%s\n", result.text.toUtf8().constData());
            printed = true;
        }
    }
    state.counters["audio_s"] = audio.duration();
    state.counters["rtf"] = benchmark::Counter(
        audio.duration(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // --model and --wav are ours; the rest go to Google Benchmark.
    QString modelFolder;
    QString wavPath;
    std::vector<char *> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if ((argument == u"--model"_s || argument == u"--wav"_s) && i + 1 < argc)
            (argument == u"--model"_s ? modelFolder : wavPath) = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }

    std::unique_ptr<GraniteCTCRecognizer> recognizer;
    GraniteAudio audio;
    if (!modelFolder.isEmpty() || !wavPath.isEmpty()) {
        if (modelFolder.isEmpty() || wavPath.isEmpty()) {
            std::fprintf(stderr, "--model and --wav go together\n");
            return 1;
        }
        try {
            recognizer = std::make_unique<GraniteCTCRecognizer>(modelFolder);
            audio = GraniteAudioInput::load(QUrl::fromLocalFile(QFileInfo(wavPath).absoluteFilePath()));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        benchmark::RegisterBenchmark("model/load", modelLoad, modelFolder)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("model/transcribe", modelTranscribe, std::ref(*recognizer), std::cref(audio))
            ->Unit(benchmark::kMillisecond);
    } else {
        benchmark::RegisterBenchmark("features/granite", graniteFeatures)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("features/whisper", whisperFeatures)->Unit(benchmark::kMillisecond);
    }

    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
