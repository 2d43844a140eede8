// The on-device Whisper runtime on real-shaped models with random weights (tiny: 4 layers of
// width 384, base: 6 of 512), at one, two, four and eight threads and at every core: the 30 s
// log-mel, the encoder per window (with the decoder's keys and values of the audio), the load's
// prewarm, and the decoder per token beside its floor ("decoder_floor": the time to read the
// bytes a token must read, the decoder's weights at their stored width and the audio cache, once,
// on the same threads). Goals on two cores: tiny ≤ 450 ms and base ≤ 1,100 ms per window; a token
// within 1.2× its floor at two threads and 1.5× at eight; the pool's empty hand-off ≤ 1 µs at
// eight threads, beside its floor ("handoff/floor": a word passed to each thread and answered).
//
// With --model FILE --wav FILE [--threads N] it times that model instead, decodes the WAV
// (16 kHz PCM) and prints the segments with their times, probabilities and token ids;
// VELMORA_BENCH_WHISPER_MODEL and VELMORA_BENCH_WHISPER_WAV stand in for the two options, so a
// driver can run it on published weights and recorded speech. The WAV is decoded greedily with
// the published decoder's usual guards (no blank first token, the first timestamp within 1 s) in
// the language --language gives (detected without it); --transcribe-only stops after that decode,
// so one process is one end-to-end run whose peak memory is its own; --phases times the WAV's
// first window piece by piece instead (log-mel, encoder, the window's decode, the network per
// sampled token) and prints the window's token ids, for a driver comparing engines. On a model
// file the token is also timed as a short text grows ("decoder_token_sweep": one token at each of
// the positions 0 to 255 in turn, the mean per token in "token_ms"). With
// --write-model tiny|base|micro[-q8_0|-f32] FILE it writes a random-weight model of that shape
// (f16 matrices unless a suffix says otherwise) and exits. --kernels avx2|scalar lowers the
// instruction set from the best one the processor has. --eight-bit runs the decoder's products on
// 8-bit weights and activations, --eight-bit-encoder the window's products as well; --model FILE
// --compare-roads WAV... decodes each WAV (as a live chunk is) on the f32 road, the 8-bit decoder
// and the 8-bit decoder and encoder, and prints their tokens and texts, a JSON line a WAV. --busy N keeps N other
// threads spinning through the run, as a call in progress keeps the other cores busy.
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperDecoder.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModel.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Platform/Whisper/WhisperRuntime.h"
#include "Platform/Whisper/WhisperTokenizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <immintrin.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

// --eight-bit: the decoder's products on 8-bit weights and activations; --eight-bit-encoder: the
// window's products too.
WhisperEightBit eightBit;

struct Loaded
{
    std::shared_ptr<const WhisperModelFile> file;
    std::unique_ptr<WhisperModel> model;
};

Loaded &generated(const QString &name)
{
    static QTemporaryDir folder;
    static std::map<QString, Loaded> models;
    auto found = models.find(name);
    if (found != models.end())
        return found->second;
    const QString path = folder.filePath(name + u".bin"_s);
    WhisperModelGenerator::write(path, name == u"base"_s ? WhisperModelShape::base() : WhisperModelShape::tiny(), 1);
    Loaded loaded;
    loaded.file = WhisperModelFile::open(path);
    loaded.model = std::make_unique<WhisperModel>(loaded.file, eightBit);
    return models.emplace(name, std::move(loaded)).first->second;
}

std::vector<float> testMel(const WhisperModel &model)
{
    std::vector<float> samples(16000 * 30);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * std::sin(float(i) * 0.05f) * std::sin(float(i) * 0.0003f);
    const auto mel = WhisperMelFeatures::compute(
        samples.data(), samples.size(), model.file().melFilters(), model.hyperparameters().melBins);
    return mel.window(0, model.inputFrames());
}

void encoder(benchmark::State &state, const WhisperModel &model, int threads)
{
    compute::ComputeThreadPool pool(threads);
    const std::vector<float> mel = testMel(model);
    std::vector<float> features;
    WhisperModel::AudioCache audio;
    for (auto _ : state) {
        model.encode(mel.data(), features, &pool);
        model.fillAudioCache(features, audio, &pool);
        benchmark::DoNotOptimize(audio.values.data());
    }
    state.SetLabel(compute::kernels::levelName(compute::kernels::activeLevel()));
}

// The log-mel of 30 s of audio (80 bands), as a chunk's transcription computes it.
void melSpectrogram(benchmark::State &state, int threads)
{
    compute::ComputeThreadPool pool(threads);
    const std::vector<float> filters = WhisperModelGenerator::melFilterBank(80);
    std::vector<float> samples(WhisperMelFeatures::windowSamples, 0.0f);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * std::sin(float(i) * 0.05f) * std::sin(float(i) * 0.0003f);
    for (auto _ : state) {
        const auto mel = WhisperMelFeatures::compute(samples.data(), samples.size(), filters, 80, &pool);
        benchmark::DoNotOptimize(mel.at(0, 0));
    }
}

// The load's prewarm alone, the model file already in the page cache but mapped afresh each
// time; "first_ms" is the first call on the network after it (the encoder on a window and one
// decoder step), to compare with later ones.
void prewarm(benchmark::State &state, const QString &path, int threads)
{
    const auto pool = std::make_shared<compute::ComputeThreadPool>(threads);
    const std::vector<float> silence(WhisperMelFeatures::sampleRate / 10, 0.0f);
    double firstMilliseconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        WhisperRuntimeConfiguration configuration;
        configuration.modelPath = path;
        configuration.pool = pool;
        configuration.prewarm = false;
        auto runtime = WhisperRuntime::load(configuration);
        state.ResumeTiming();
        runtime->prewarm();
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        runtime->detectLanguage(silence);
        firstMilliseconds += double(timer.nsecsElapsed()) / 1e6;
        runtime.reset();
        state.ResumeTiming();
    }
    state.counters["first_ms"] = firstMilliseconds / double(state.iterations());
}

// One token after another at the positions 0 to 255 against the audio of one window, as a long
// window's text grows; "token_ms" is the mean per token.
void decoderSweep(benchmark::State &state, const WhisperModel &model, int threads)
{
    compute::ComputeThreadPool pool(threads);
    const std::vector<float> mel = testMel(model);
    const auto audio = model.audioCache(model.encode(mel.data(), &pool), &pool);
    auto cache = model.newTextCache();
    std::vector<float> logits(size_t(model.hyperparameters().vocabularySize));
    constexpr int positions = 256;
    const int row = 0;
    int64_t nanoseconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        cache.length = 0;
        for (int position = 0; position < positions; ++position) {
            const int token = 100 + 37 * position;
            const WhisperModel::Lane lane { &cache, { &token, 1 } };
            model.decode({ &lane, 1 }, audio, { &row, 1 }, logits.data(), &pool);
        }
        benchmark::DoNotOptimize(logits.data());
        nanoseconds += timer.nsecsElapsed();
    }
    state.counters["token_ms"] = double(nanoseconds) / 1e6 / double(state.iterations() * positions);
    state.SetLabel(compute::kernels::levelName(compute::kernels::activeLevel()));
}

// One token at position 32 of the text, against the audio of one window.
void decoder(benchmark::State &state, const WhisperModel &model, int threads)
{
    compute::ComputeThreadPool pool(threads);
    const std::vector<float> mel = testMel(model);
    const auto audio = model.audioCache(model.encode(mel.data(), &pool), &pool);
    auto cache = model.newTextCache();
    std::vector<int> prefix(32);
    for (size_t i = 0; i < prefix.size(); ++i)
        prefix[i] = int(100 + 37 * i);
    std::vector<float> logits(size_t(model.hyperparameters().vocabularySize));
    const WhisperModel::Lane first { &cache, prefix };
    const int last = int(prefix.size()) - 1;
    model.decode({ &first, 1 }, audio, { &last, 1 }, logits.data(), &pool);
    const int token = 220;
    const int row = 0;
    for (auto _ : state) {
        cache.length = 32;
        const WhisperModel::Lane lane { &cache, { &token, 1 } };
        model.decode({ &lane, 1 }, audio, { &row, 1 }, logits.data(), &pool);
        benchmark::DoNotOptimize(logits.data());
    }
    state.SetLabel(compute::kernels::levelName(compute::kernels::activeLevel()));
}

// The bytes one token must read: the decoder's weights at their stored width (not the
// cross-attention key and value projections, whose products the audio cache holds) and the
// audio cache itself.
std::vector<std::pair<const std::byte *, size_t>> tokenBytes(
    const WhisperModel &model, const WhisperModel::AudioCache &audio)
{
    std::vector<std::pair<const std::byte *, size_t>> spans;
    for (const WhisperTensor &t : model.file().tensors()) {
        if (!t.name.startsWith("decoder.") || t.name == "decoder.positional_embedding"
            || t.name.contains("cross_attn.key") || t.name.contains("cross_attn.value"))
            continue;
        spans.emplace_back(t.data, t.byteCount);
    }
    spans.emplace_back(reinterpret_cast<const std::byte *>(audio.keys.data()), audio.keys.size() * 2);
    spans.emplace_back(reinterpret_cast<const std::byte *>(audio.values.data()), audio.values.size() * 2);
    return spans;
}

// Reads every byte once as fast as one core can: wide loads, fetched a few lines ahead.
__attribute__((target("avx2"))) uint64_t readBytesWide(const std::byte *data, size_t bytes)
{
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    size_t at = 0;
    for (; at + 128 <= bytes; at += 128) {
        _mm_prefetch(reinterpret_cast<const char *>(data + at + 1024), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(data + at + 1088), _MM_HINT_T0);
        a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at)));
        b = _mm256_xor_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at + 32)));
        c = _mm256_xor_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at + 64)));
        d = _mm256_xor_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at + 96)));
    }
    const __m256i all = _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    uint64_t sum = uint64_t(_mm256_extract_epi64(all, 0) ^ _mm256_extract_epi64(all, 3));
    for (; at < bytes; ++at)
        sum ^= uint64_t(data[at]);
    return sum;
}

uint64_t readBytes(const std::byte *data, size_t bytes)
{
    if (compute::kernels::activeLevel() != compute::kernels::Level::Scalar)
        return readBytesWide(data, bytes);
    uint64_t sum = 0;
    for (size_t at = 0; at < bytes; ++at)
        sum ^= uint64_t(data[at]);
    return sum;
}

// The physical floor of a token: a bare read loop over the same bytes, on the same threads,
// in pieces of 64 KiB, once per iteration.
void tokenFloor(benchmark::State &state, const WhisperModel &model, int threads)
{
    compute::ComputeThreadPool pool(threads);
    const std::vector<float> mel = testMel(model);
    const auto audio = model.audioCache(model.encode(mel.data(), &pool), &pool);
    constexpr size_t piece = 64 * 1024;
    std::vector<std::pair<const std::byte *, size_t>> pieces;
    size_t total = 0;
    for (const auto &[data, bytes] : tokenBytes(model, audio)) {
        for (size_t at = 0; at < bytes; at += piece)
            pieces.emplace_back(data + at, std::min(piece, bytes - at));
        total += bytes;
    }
    std::vector<uint64_t> sums(size_t(threads) * 8);
    for (auto _ : state) {
        pool.parallelFor(pieces.size(), [&](size_t i) {
            sums[size_t(compute::ComputeThreadPool::threadIndex()) * 8] ^= readBytes(pieces[i].first, pieces[i].second);
        });
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["MB"] = double(total) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// The hand-off's floor: threads that only pass a word on and answer it, with nothing to claim,
// count or park. The caller writes each helper's line and waits for every answer; its time per
// round is what the cores' own transfers cost.
void handoffFloor(benchmark::State &state, int threads)
{
    struct alignas(64) Line
    {
        std::atomic<uint64_t> value { 0 };
    };
    const size_t helpers = size_t(threads - 1);
    std::vector<Line> go(helpers), answer(helpers);
    std::atomic<bool> stop { false };
    std::vector<std::thread> running;
    for (size_t i = 0; i < helpers; ++i)
        running.emplace_back([&, i] {
            uint64_t seen = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const uint64_t word = go[i].value.load(std::memory_order_acquire);
                if (word == seen) {
                    _mm_pause();
                    continue;
                }
                seen = word;
                answer[i].value.store(word, std::memory_order_release);
            }
        });
    uint64_t round = 0;
    for (auto _ : state) {
        ++round;
        for (Line &line : go)
            line.value.store(round, std::memory_order_release);
        for (Line &line : answer)
            while (line.value.load(std::memory_order_acquire) != round)
                _mm_pause();
    }
    stop = true;
    for (std::thread &t : running)
        t.join();
}

// Threads that keep the other cores busy for the whole run, as a call in progress does.
class BusyCores
{
public:
    explicit BusyCores(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile double x = 1.0;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 4096; ++k)
                        x = x * 1.0000001 + 1e-9;
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

// "RssAnon" or "RssFile" of /proc/self/status in MB: the runtime's own memory against the mapping.
double residentMegabytes(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toDouble() * 1024.0 / 1e6;
    }
    return 0.0;
}

long peakResidentKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 16-bit PCM WAV to mono floats; empty with a message when it is not 16 kHz PCM.
std::vector<float> readWav(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    auto u32 = [&](qsizetype at) {
        uint32_t v;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    };
    auto u16 = [&](qsizetype at) {
        uint16_t v;
        std::memcpy(&v, bytes.constData() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        *error = u"not a RIFF WAVE file"_s;
        return {};
    }
    int channels = 0, rate = 0, bits = 0;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = qsizetype(u32(at + 4));
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            channels = u16(body + 2);
            rate = int(u32(body + 4));
            bits = u16(body + 14);
        } else if (id == "data") {
            if (channels < 1 || bits != 16 || rate != 16000) {
                *error = u"only 16 kHz 16-bit PCM is read (%1 Hz, %2 bits, %3 channels)"_s.arg(rate).arg(bits).arg(
                    channels);
                return {};
            }
            const qsizetype end = std::min(bytes.size(), body + size);
            std::vector<float> out;
            for (qsizetype p = body; p + 2 * channels <= end; p += 2 * channels) {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum += float(int16_t(u16(p + 2 * c))) / 32768.0f;
                out.push_back(sum / float(channels));
            }
            return out;
        }
        at = body + size + (size & 1);
    }
    *error = u"no data chunk"_s;
    return {};
}

int decodeFile(const QString &modelPath, const QString &wavPath, int threads, const QString &language)
{
    QString error;
    const std::vector<float> samples = readWav(wavPath, &error);
    if (samples.empty()) {
        std::fprintf(stderr, "can't read %s: %s\n", qPrintable(wavPath), qPrintable(error));
        return 1;
    }
    try {
        const long baseline = peakResidentKilobytes();
        std::printf("resident before loading: %.1f MB anonymous, %.1f MB of files\n", residentMegabytes("RssAnon:"),
            residentMegabytes("RssFile:"));
        QElapsedTimer timer;
        timer.start();
        WhisperRuntimeConfiguration configuration;
        configuration.modelPath = modelPath;
        configuration.threads = threads;
        configuration.eightBit = eightBit;
        const auto runtime = WhisperRuntime::load(configuration);
        std::printf("loaded and prewarmed in %lld ms, %d threads, %s kernels\n", timer.elapsed(),
            runtime->pool().threadCount(), compute::kernels::levelName(compute::kernels::activeLevel()));
        const double anonymousBefore = residentMegabytes("RssAnon:");
        std::printf("resident after loading: %.1f MB anonymous, %.1f MB of files\n", anonymousBefore,
            residentMegabytes("RssFile:"));
        WhisperDecodingOptions options;
        if (language.isEmpty())
            options.detectLanguage = true;
        else
            options.language = language;
        options.suppressBlank = true;
        options.maxInitialTimestamp = 1.0f;
        timer.restart();
        const auto results = runtime->transcribe(samples, options);
        const double seconds = double(samples.size()) / 16000.0;
        std::printf("decoded %.1f s of audio in %.1f ms\n", seconds, double(timer.nsecsElapsed()) / 1e6);
        std::printf("resident after decoding: %.1f MB anonymous, %.1f MB of files\n", residentMegabytes("RssAnon:"),
            residentMegabytes("RssFile:"));
        for (const WhisperDecodingResult &result : results) {
            std::printf("language %s\n", qPrintable(result.language));
            for (const WhisperSegment &s : result.segments) {
                std::printf("[%6.2f → %6.2f] avgLogProb %.3f noSpeech %.3f compression %.2f temperature %.1f:%s\n",
                    s.start, s.end, s.avgLogProb, s.noSpeechProb, s.compressionRatio, s.temperature,
                    qPrintable(s.text));
                std::printf("tokens:");
                for (const int token : s.tokens)
                    std::printf(" %d", token);
                std::printf("\n");
            }
        }
        const double fileMegabytes = double(QFile(modelPath).size()) / 1e6;
        const double peakMegabytes = double(peakResidentKilobytes()) * 1024.0 / 1e6;
        const double runtimeMegabytes = double(peakResidentKilobytes() - baseline) * 1024.0 / 1e6;
        std::printf("peak resident %.1f MB for a %.1f MB model file (%.2f×); %.1f MB above the program before loading "
                    "(%.2f×)\n",
            peakMegabytes, fileMegabytes, peakMegabytes / fileMegabytes, runtimeMegabytes,
            runtimeMegabytes / fileMegabytes);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// The WAV's first window in its pieces, each timed once, the first call of each after a load
// like the app's (weights touched, nothing else run): the log-mel, the encoder with the audio's
// keys and values, the greedy decode of the window (sampling and filters included), then the
// network alone on the same tokens: the prompt in one step and each sampled token in a step of
// its own, as a decoder's run per token is counted. Prints the window's sampled token ids and
// the three text tokens sampled by the smallest lead in the logits.
int timePhases(const QString &modelPath, const QString &wavPath, int threads, const QString &language)
{
    QString error;
    const std::vector<float> samples = readWav(wavPath, &error);
    if (samples.empty()) {
        std::fprintf(stderr, "can't read %s: %s\n", qPrintable(wavPath), qPrintable(error));
        return 1;
    }
    try {
        compute::ComputeThreadPool pool(threads > 0 ? threads : compute::ComputeThreadPool::hardwareThreads());
        const auto file = WhisperModelFile::open(modelPath);
        const WhisperModel model(file, eightBit, &pool);
        const WhisperTokenizer tokenizer(file->vocabulary(), file->hyperparameters().vocabularySize);
        const WhisperDecoder decoder(model, tokenizer, &pool);
        model.touchWeights(&pool);
        auto milliseconds = [](const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; };

        QElapsedTimer timer;
        timer.start();
        const auto mel = WhisperMelFeatures::compute(
            samples.data(), samples.size(), file->melFilters(), file->hyperparameters().melBins, &pool);
        const double melMs = milliseconds(timer);
        timer.restart();
        WhisperModel::AudioCache audio;
        decoder.encodeWindow(mel, 0, audio);
        const double encoderMs = milliseconds(timer);

        WhisperDecodingOptions options;
        options.suppressBlank = true;
        options.maxInitialTimestamp = 1.0f;
        const QString code = language.isEmpty() ? u"en"_s : language;
        timer.restart();
        const WhisperDecoder::WindowDecode window = decoder.decodeWindow(audio, options, code, 0.0f, 0);
        const double windowMs = milliseconds(timer);

        QList<int> prompt { tokenizer.startOfTranscript() };
        if (tokenizer.isMultilingual()) {
            prompt.append(tokenizer.languageToken(code).value_or(tokenizer.startOfTranscript()));
            prompt.append(tokenizer.transcribe());
        }
        auto cache = model.newTextCache();
        std::vector<float> logits(size_t(file->hyperparameters().vocabularySize));
        timer.restart();
        {
            const WhisperModel::Lane lane { &cache, { prompt.constData(), size_t(prompt.size()) } };
            const int last = int(prompt.size()) - 1;
            model.decode({ &lane, 1 }, audio, { &last, 1 }, logits.data(), &pool);
        }
        const double promptMs = milliseconds(timer);
        // Where another engine is most likely to part from this one: the sampled text tokens
        // with the smallest lead over the next likeliest token, read off the same logits.
        struct Lead
        {
            qsizetype step;
            int token, other;
            float lead;
        };
        std::vector<Lead> leads;
        auto noteLead = [&](qsizetype step) {
            const int token = window.tokens[step];
            if (!tokenizer.isText(token))
                return;
            int other = token == 0 ? 1 : 0;
            for (int i = 0; i < int(logits.size()); ++i)
                if (i != token && logits[size_t(i)] > logits[size_t(other)])
                    other = i;
            leads.push_back({ step, token, other, logits[size_t(token)] - logits[size_t(other)] });
        };
        double tokensMs = 0.0;
        for (qsizetype step = 0; step < window.tokens.size(); ++step) {
            noteLead(step);
            timer.restart();
            const WhisperModel::Lane lane { &cache, { &window.tokens[step], 1 } };
            const int row = 0;
            model.decode({ &lane, 1 }, audio, { &row, 1 }, logits.data(), &pool);
            tokensMs += milliseconds(timer);
        }
        const auto steps = window.tokens.size();

        std::printf("kernels %s threads %d\n", compute::kernels::levelName(compute::kernels::activeLevel()),
            pool.threadCount());
        std::printf("mel_ms %.3f\nencoder_ms %.3f\nwindow_decode_ms %.3f\nprompt_ms %.3f\n", melMs, encoderMs, windowMs,
            promptMs);
        std::printf("decoder_steps %lld\ndecoder_ms_per_token %.4f\n", static_cast<long long>(steps),
            steps > 0 ? tokensMs / double(steps) : 0.0);
        std::printf("end_of_text %d timestamp_begin %d\n", tokenizer.endOfText(), tokenizer.timestampBegin());
        std::printf("window_tokens:");
        for (const int token : window.tokens)
            std::printf(" %d", token);
        std::printf("\nwindow_text:%s\n", qPrintable(window.text));
        std::sort(leads.begin(), leads.end(), [](const Lead &a, const Lead &b) { return a.lead < b.lead; });
        for (size_t i = 0; i < std::min<size_t>(3, leads.size()); ++i)
            std::printf("closest step %lld: %d \"%s\" over %d \"%s\" by %.3f in the logits\n",
                static_cast<long long>(leads[i].step), leads[i].token, tokenizer.tokenBytes(leads[i].token).constData(),
                leads[i].other, tokenizer.tokenBytes(leads[i].other).constData(), leads[i].lead);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// Each WAV decoded on the f32 road, the 8-bit decoder and the 8-bit decoder and encoder of the
// same model, each loaded once, as a live chunk is (the window fitted to the audio, the language detected): one
// JSON line per WAV with both roads' token ids and texts, for a driver comparing them.
int compareRoads(const QString &modelPath, const QStringList &wavs, int threads)
{
    try {
        compute::ComputeThreadPool pool(threads > 0 ? threads : compute::ComputeThreadPool::hardwareThreads());
        // A mapping each: a road hands back the pages it no longer reads.
        const auto plainFile = WhisperModelFile::open(modelPath), codedFile = WhisperModelFile::open(modelPath),
                   allFile = WhisperModelFile::open(modelPath);
        const WhisperModel plain(plainFile), coded(codedFile, { .decoder = true }, &pool),
            all(allFile, { .decoder = true, .encoder = true }, &pool);
        const WhisperTokenizer tokenizer(plainFile->vocabulary(), plainFile->hyperparameters().vocabularySize);
        const WhisperDecoder plainDecoder(plain, tokenizer, &pool), codedDecoder(coded, tokenizer, &pool),
            allDecoder(all, tokenizer, &pool);
        WhisperDecodingOptions options;
        options.detectLanguage = true;
        options.suppressBlank = true;
        options.maxInitialTimestamp = 1.0f;
        options.fitWindowToAudio = true;
        auto json = [](const QString &text) {
            QString out;
            for (const QChar c : text)
                out += c == u'"' ? u"\\\""_s : c == u'\\' ? u"\\\\"_s : c < u' ' ? u" "_s : QString(c);
            return out;
        };
        for (const QString &wav : wavs) {
            QString error;
            const std::vector<float> samples = readWav(wav, &error);
            if (samples.empty()) {
                std::fprintf(stderr, "can't read %s: %s\n", qPrintable(wav), qPrintable(error));
                continue;
            }
            std::printf(
                "{\"wav\": \"%s\", \"seconds\": %.2f", qUtf8Printable(json(wav)), double(samples.size()) / 16000.0);
            for (const auto &[name, decoder] : { std::pair { "f32", &plainDecoder },
                     std::pair { "8bit", &codedDecoder }, std::pair { "8bitall", &allDecoder } }) {
                QString text, language;
                QStringList tokens;
                for (const WhisperDecodingResult &result : decoder->transcribe(samples, options)) {
                    language = result.language;
                    for (const WhisperSegment &segment : result.segments) {
                        text += segment.text;
                        for (const int token : segment.tokens)
                            tokens.append(QString::number(token));
                    }
                }
                std::printf(", \"%s_language\": \"%s\", \"%s_text\": \"%s\", \"%s_tokens\": [%s]", name,
                    qUtf8Printable(language), name, qUtf8Printable(json(text)), name,
                    qUtf8Printable(tokens.join(u',')));
            }
            std::printf("}\n");
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    auto option = [&](const QString &name) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };
    auto optionOrEnvironment = [&](const QString &name, const char *variable) {
        const QString given = option(name);
        return given.isEmpty() ? qEnvironmentVariable(variable) : given;
    };
    const QString modelPath = optionOrEnvironment(u"--model"_s, "VELMORA_BENCH_WHISPER_MODEL");
    const QString wavPath = optionOrEnvironment(u"--wav"_s, "VELMORA_BENCH_WHISPER_WAV");
    const QString language = option(u"--language"_s);
    const bool transcribeOnly = arguments.contains(u"--transcribe-only"_s);
    const int threads = option(u"--threads"_s).toInt();
    eightBit.encoder = arguments.contains(u"--eight-bit-encoder"_s);
    eightBit.decoder = eightBit.encoder || arguments.contains(u"--eight-bit"_s);
    const QString kernels = option(u"--kernels"_s);
    if (kernels == u"scalar"_s)
        compute::kernels::setLevel(compute::kernels::Level::Scalar);
    else if (kernels == u"avx2"_s)
        compute::kernels::setLevel(compute::kernels::Level::Avx2);

    const QString writeShape = option(u"--write-model"_s);
    if (!writeShape.isEmpty()) {
        const qsizetype at = arguments.indexOf(u"--write-model"_s);
        if (at + 2 >= arguments.size()) {
            std::fprintf(stderr, "--write-model needs a shape and a file\n");
            return 1;
        }
        const WhisperModelShape shape = writeShape.startsWith(u"base"_s) ? WhisperModelShape::base()
            : writeShape.startsWith(u"micro"_s)                          ? WhisperModelShape::micro()
                                                                         : WhisperModelShape::tiny();
        const WhisperTensorType type = writeShape.endsWith(u"-q8_0"_s) ? WhisperTensorType::Q8_0
            : writeShape.endsWith(u"-f32"_s)                           ? WhisperTensorType::F32
                                                                       : WhisperTensorType::F16;
        WhisperModelGenerator::write(arguments[at + 2], shape, 1, type);
        return 0;
    }

    // One, two, four and eight threads in every run, so the scaling is read off one run, and every
    // core when that is another count. --busy N keeps N other threads spinning for the whole run.
    std::vector<int> threadCounts { 1, 2, 4, 8 };
    if (const int all = compute::ComputeThreadPool::hardwareThreads(); all > 8)
        threadCounts.push_back(all);
    const int busy = option(u"--busy"_s).toInt();
    const BusyCores busyCores(busy);
    // The largest one-row product of a token alone: tiny's logits, 51,865 f16 rows of 384.
    for (const int t : threadCounts)
        benchmark::RegisterBenchmark(("matvec/tiny_logits/threads:" + std::to_string(t)).c_str(),
            [t](benchmark::State &s) {
                compute::ComputeThreadPool pool(t);
                const WhisperModel &model = *generated(u"tiny"_s).model;
                const WhisperTensor *e = model.file().tensor("decoder.token_embedding.weight");
                compute::kernels::Rows rows { e->data, compute::kernels::Storage::F16, size_t(e->rowLength()) };
                std::vector<float> x(size_t(e->rowLength()), 0.5f), y(size_t(e->rowCount()));
                for (auto _ : s)
                    compute::kernels::gemmNT(&pool, 1, int(e->rowCount()), int(e->rowLength()), x.data(),
                        size_t(e->rowLength()), rows, nullptr, y.data(), y.size());
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    // The pool's own cost: a run of 16 empty tasks, which a token pays some 40 to 55 times.
    for (const int t : threadCounts)
        benchmark::RegisterBenchmark(("handoff/empty16/threads:" + std::to_string(t)).c_str(),
            [t](benchmark::State &s) {
                compute::ComputeThreadPool pool(t);
                for (auto _ : s)
                    pool.parallelFor(16, [](size_t i) { benchmark::DoNotOptimize(i); });
            })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    for (const int t : threadCounts)
        if (t > 1)
            benchmark::RegisterBenchmark(("handoff/floor/threads:" + std::to_string(t)).c_str(),
                [t](benchmark::State &s) { handoffFloor(s, t); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    for (const int t : { 1, 2, 8 })
        benchmark::RegisterBenchmark(
            ("mel/30s/threads:" + std::to_string(t)).c_str(), [t](benchmark::State &s) { melSpectrogram(s, t); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    if (!modelPath.isEmpty()) {
        if (const qsizetype at = arguments.indexOf(u"--compare-roads"_s); at >= 0)
            return compareRoads(modelPath, arguments.mid(at + 1), threads);
        if (!wavPath.isEmpty() && arguments.contains(u"--phases"_s))
            return timePhases(modelPath, wavPath, threads, language);
        if (!wavPath.isEmpty()) {
            const int status = decodeFile(modelPath, wavPath, threads, language);
            if (status != 0 || transcribeOnly)
                return status;
        }
        static Loaded loaded;
        try {
            loaded.file = WhisperModelFile::open(modelPath);
            loaded.model = std::make_unique<WhisperModel>(loaded.file, eightBit);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        for (const int t : threadCounts) {
            benchmark::RegisterBenchmark(("encoder/file/threads:" + std::to_string(t)).c_str(),
                [t](benchmark::State &s) { encoder(s, *loaded.model, t); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("decoder_token/file/threads:" + std::to_string(t)).c_str(),
                [t](benchmark::State &s) { decoder(s, *loaded.model, t); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("decoder_token_sweep/file/threads:" + std::to_string(t)).c_str(),
                [t](benchmark::State &s) { decoderSweep(s, *loaded.model, t); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    } else {
        for (const char *shape : { "tiny", "base" }) {
            const QString name = QString::fromLatin1(shape);
            for (const int t : threadCounts) {
                benchmark::RegisterBenchmark(
                    (std::string("encoder/") + shape + "/threads:" + std::to_string(t)).c_str(),
                    [name, t](benchmark::State &s) { encoder(s, *generated(name).model, t); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(
                    (std::string("prewarm/") + shape + "/threads:" + std::to_string(t)).c_str(),
                    [name, t](benchmark::State &s) { prewarm(s, generated(name).file->path(), t); })
                    // Each iteration also loads and runs a window untimed.
                    ->Iterations(4)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(
                    (std::string("decoder_token/") + shape + "/threads:" + std::to_string(t)).c_str(),
                    [name, t](benchmark::State &s) { decoder(s, *generated(name).model, t); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(
                    (std::string("decoder_floor/") + shape + "/threads:" + std::to_string(t)).c_str(),
                    [name, t](benchmark::State &s) { tokenFloor(s, *generated(name).model, t); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    // Google Benchmark must not see our own options.
    std::vector<char *> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == u"--model"_s || a == u"--wav"_s || a == u"--threads"_s || a == u"--kernels"_s || a == u"--busy"_s
            || a == u"--language"_s) {
            ++i;
            continue;
        }
        if (a == u"--transcribe-only"_s || a == u"--phases"_s || a == u"--eight-bit"_s || a == u"--eight-bit-encoder"_s)
            continue;
        rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
