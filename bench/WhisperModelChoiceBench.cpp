// Which on-device Whisper model a machine runs live: the published base, small and large-v3-turbo
// on real speech, at several thread counts, as a call runs them and on the whole recording.
//
// The speech is a two-track call spoken by espeak-ng (the user on one track, the far side on the
// other, both talking throughout, so every chunk of both tracks carries voice: the heaviest load a
// call puts on the engine). "live" cuts each track with the live chunker (6 s chunks sharing
// 1.5 s, the far side's voice gate as a call sets it) and hands the chunks, in the order they
// arrive, to the on-device engine (LocalWhisperTranscription on the ggml runtime, the app's
// settings: language Auto unless --language says otherwise), stitching each track's text as the
// live transcript does, each chunk on a window of its own length as the factory's engine decodes it
// (--padded-live: on 30 s windows, as before), with the engine's left context of a call's chunks
// (--left-context S sets its seconds, 0 none). "whole" decodes each track's whole recording in one
// call of the runtime, on 30 s windows. --repeat N speaks each track's script N times over, for a
// longer call.
// Word error rates count the words of the script against what was heard, lower-cased and without
// punctuation, as the speech tests compare them. The real-time factor of "live" is every chunk's
// decode time on both tracks over the call's length: under 1 the engine keeps up with the call;
// of "whole", the decode time of both tracks over the call's length.
//
// The model files are the hub's checkpoints converted by the tests' converter, named ggml-base.bin,
// ggml-small.bin and ggml-large-v3-turbo.bin in one folder (--models DIR, else
// VELMORA_BENCH_WHISPER_MODELS, else ~/.cache/velmora/bench-models). Fetch and convert them once
// per machine (the commits are those of the built-in catalogue):
//
//   for m in base:e37978b90ca9030d5170a5c07aadb050351a65bb small:973afd24965f72e36ca33b3055d56a652f456b4d \
//            large-v3-turbo:41f01f3fe87f28c78e2fbf8b568835947dd65ed9; do
//     d=~/.cache/velmora/bench-models/whisper-${m%%:*}; mkdir -p $d
//     for f in config.json vocab.json preprocessor_config.json model.safetensors; do
//       curl -fL -o $d/$f https://huggingface.co/openai/whisper-${m%%:*}/resolve/${m#*:}/$f; done
//     /usr/bin/python3 tests/Platform/Whisper/reference/convert_hf_to_ggml.py $d \
//       ~/.cache/velmora/bench-models/ggml-${m%%:*}.bin; done
//
// Without --model the program is the driver: --rounds R (3) rounds, in each every thread count of
// --threads-list (2,4,8 and the runtime's default count) and every model of --model-list (base,
// small, large-v3-turbo; ggml-tiny.bin in the folder makes "tiny" one), the models' order turned
// each round, each run a process of its own with the load average read beside it; then the median
// of each cell, as a table. --padded-live, --left-context, --repeat and --language go on to every run. With --model
// NAME --threads N it is one run, printed as one JSON line.
#include "Audio/AudioChunkBuffer.h"
#include "Audio/WAVEncoder.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelFile.h"
#include "Transcription/ChunkStitcher.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

constexpr int sampleRate = 16000;

// Seconds of each track's audio before a chunk that the engine hears with it (--left-context S).
double leftContextSeconds = LocalWhisperTranscription::liveLeftContextSeconds;

struct Track
{
    QString label; // the chunker's track name
    QString stream; // the engine's stream id
    QString voice;
    int wordsPerMinute;
    QString script;
};

const Track tracks[] = {
    { u"mic"_s, u"1:mic"_s, u"en-us"_s, 165,
        u"Thanks for joining, everyone. I want to walk through the launch plan for the new mobile app, and then "
        u"settle the open questions about pricing. Marketing has asked for a decision by the end of next week, so "
        u"we should leave this call with a clear owner for each item. First, the beta. Daniel, can your team still "
        u"start testing at the beginning of the month? Second, the support budget. I would like to hire more people "
        u"before the launch rather than after it."_s },
    { u"system"_s, u"1:system"_s, u"en-gb"_s, 170,
        u"Sure. We finished the design review yesterday, and the feedback was mostly positive. The team thinks we "
        u"can start the beta in a fortnight if the budget is approved on Monday. The main risk is the payment "
        u"screen, which still fails on older phones. Priya is looking into it and expects a fix by Thursday. On "
        u"pricing, our customers keep telling us that the annual plan is too expensive, so I would suggest a "
        u"cheaper monthly option for small teams."_s },
};

const QStringList modelNames { u"base"_s, u"small"_s, u"large-v3-turbo"_s };

QString modelsFolder(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(u"--models"_s);
    if (at >= 0 && at + 1 < arguments.size())
        return arguments[at + 1];
    const QString variable = qEnvironmentVariable("VELMORA_BENCH_WHISPER_MODELS");
    if (!variable.isEmpty())
        return variable;
    return QDir::homePath() + u"/.cache/velmora/bench-models"_s;
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// The words a script and a transcript are compared on.
QStringList words(const QString &text)
{
    static const QRegularExpression punctuation(
        u"[^\\p{L}\\p{N}' ]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString plain = text.toLower();
    plain.replace(u'’', u'\'');
    plain.replace(punctuation, u" "_s);
    return plain.split(u' ', Qt::SkipEmptyParts);
}

double wordErrorRate(const QString &spoken, const QString &heard)
{
    const QStringList a = words(spoken), b = words(heard);
    if (a.isEmpty())
        return b.isEmpty() ? 0.0 : 1.0;
    std::vector<int> previous(size_t(b.size()) + 1), current(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        previous[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int substitution = previous[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[size_t(j)] = std::min({ substitution, previous[size_t(j)] + 1, current[size_t(j - 1)] + 1 });
        }
        std::swap(previous, current);
    }
    return double(previous[size_t(b.size())]) / double(a.size());
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Straight to the program: no shell sees the script.
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The track's script spoken by espeak-ng, as 16 kHz mono floats (sox without dither, so every run
// hears the same samples).
std::vector<float> speak(const Track &track, const QString &folder, int repeat)
{
    QStringList said;
    for (int i = 0; i < repeat; ++i)
        said.append(track.script);
    const QString raw = folder + u'/' + track.label + u".espeak.wav"_s;
    const QString wav = folder + u'/' + track.label + u".wav"_s;
    if (!run(u"espeak-ng"_s,
            { u"-v"_s, track.voice, u"-s"_s, QString::number(track.wordsPerMinute), u"-w"_s, raw, u"--"_s,
                said.join(u' ') })
        || !run(u"sox"_s,
            { u"-D"_s, raw, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, u"-e"_s, u"signed-integer"_s,
                wav }))
        return {};
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // sox writes a plain 44-byte header before the samples.
    std::vector<float> samples;
    for (qsizetype at = 44; at + 1 < bytes.size(); at += 2) {
        qint16 value;
        std::memcpy(&value, bytes.constData() + at, 2);
        samples.push_back(float(value) / 32768.0f);
    }
    return samples;
}

struct Chunk
{
    QByteArray wav;
    qint64 start = 0;
    size_t track = 0;
};

// Each track through the live chunker in the sound server's 10 ms blocks, the chunks in the order
// they arrive.
std::vector<Chunk> liveChunks(const std::vector<std::vector<float>> &audio)
{
    std::vector<Chunk> chunks;
    for (size_t t = 0; t < audio.size(); ++t) {
        AudioChunkBuffer buffer(6, tracks[t].label, 1.5, 0, nullptr,
            [&](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
                chunks.push_back({ wav, timing.startSample.value_or(0), t });
            });
        if (tracks[t].label == u"system"_s)
            buffer.setVadThreshold(0.0025f);
        const AudioFormat format { sampleRate, 1, AudioFormat::SampleType::float32, true };
        const std::vector<float> &samples = audio[t];
        for (size_t at = 0; at < samples.size(); at += 160)
            buffer.append(AudioBuffer::interleaved(
                format, samples.data() + at, qsizetype(std::min<size_t>(160, samples.size() - at))));
        buffer.flush();
    }
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk &a, const Chunk &b) {
        return a.start + qint64(a.wav.size() / 2) < b.start + qint64(b.wav.size() / 2);
    });
    return chunks;
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// One model at one thread count: load, the call live through the engine, then each track whole.
int measure(
    const QString &folder, const QString &model, int threads, const QString &language, int repeat, bool paddedLive)
{
    // Anything the engine writes goes to a throw-away home.
    QTemporaryDir home;
    for (const char *variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toLocal8Bit());
    const QString file = u"ggml-"_s + model + u".bin"_s;
    if (!QFile::exists(QDir(folder).filePath(file))) {
        std::fprintf(stderr, "%s is missing: see this program's opening comment\n", qPrintable(folder + u'/' + file));
        return 1;
    }
    std::vector<std::vector<float>> audio;
    for (const Track &track : tracks) {
        audio.push_back(speak(track, home.path(), repeat));
        if (audio.back().empty())
            return 1;
    }
    const double callSeconds = double(std::max_element(audio.begin(), audio.end(),
                                   [](const auto &a, const auto &b) {
                                       return a.size() < b.size();
                                   })->size())
        / sampleRate;
    const std::vector<Chunk> chunks = liveChunks(audio);

    QStringList scripts;
    for (const Track &track : tracks) {
        QStringList said;
        for (int i = 0; i < repeat; ++i)
            said.append(track.script);
        scripts.append(said.join(u' '));
    }
    QJsonObject out { { u"model"_s, model }, { u"threads"_s, threads }, { u"language"_s, language },
        { u"paddedLive"_s, paddedLive }, { u"leftContextSeconds"_s, leftContextSeconds },
        { u"loadBefore"_s, loadAverage() }, { u"callSeconds"_s, callSeconds } };
    {
        const auto header = whisper::WhisperModelFile::open(QDir(folder).filePath(file))->hyperparameters();
        out[u"shape"_s] = QJsonObject { { u"melBins"_s, header.melBins }, { u"vocabulary"_s, header.vocabularySize },
            { u"encoderLayers"_s, header.audioLayers }, { u"decoderLayers"_s, header.textLayers },
            { u"width"_s, header.audioState } };
    }

    WhisperModelSource source;
    source.model = model;
    source.manifest.repository = u"openai/whisper-"_s + model;
    source.manifest.folder = model;
    source.manifest.files = { { file, QFile(QDir(folder).filePath(file)).size(), {} } };
    GgmlWhisperRuntime::Options options;
    options.models = { source };
    options.threads = threads;
    const auto runtime = std::make_shared<GgmlWhisperRuntime>(options);
    WhisperRuntimeConfiguration configuration;
    configuration.model = model;
    configuration.modelFolder = folder;
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<WhisperPipeline> pipeline;
    try {
        pipeline = test::runAsync(runtime->makePipeline(TaskContext(), configuration), std::chrono::minutes(5));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s doesn't load: %s\n", qPrintable(file), e.what());
        return 1;
    }
    out[u"loadSeconds"_s] = seconds(timer);
    out[u"kernels"_s] = QString::fromLatin1(compute::kernels::levelName(compute::kernels::activeLevel()));

    UserDefaults defaults = UserDefaults::inMemory();
    LocalModelDownloadMonitor monitor;
    LocalWhisperTranscription::Options engineOptions;
    // As the engine factory builds the on-device engine of the local route.
    engineOptions.model = model;
    engineOptions.language = language;
    engineOptions.temperatureFallbackCount = 0;
    engineOptions.chunkingStrategy = std::nullopt;
    engineOptions.logProbabilityFloor = -0.85f;
    engineOptions.fitWindowToChunk = !paddedLive;
    engineOptions.leftContextSeconds = leftContextSeconds;
    engineOptions.pipeline = pipeline;
    LocalWhisperTranscription::Environment environment;
    environment.executor = &mainExecutor();
    environment.thermalStateProvider = [] { return ThermalState::nominal; };
    environment.documentsDirectory = [] { return std::optional<QString>(); };
    environment.chunkSeconds = 6;
    environment.downloadMonitor = &monitor;
    LocalWhisperTranscription engine(runtime, defaults, engineOptions, environment);

    std::vector<QString> heard(audio.size()), previous(audio.size());
    std::vector<double> chunkSeconds;
    for (const Chunk &chunk : chunks) {
        timer.restart();
        const QString text
            = test::runAsync(engine.transcribeAt(TaskContext(), chunk.wav, tracks[chunk.track].stream, chunk.start),
                std::chrono::minutes(10));
        chunkSeconds.push_back(seconds(timer));
        heard[chunk.track] += u' ' + ChunkStitcher::stitch(previous[chunk.track], text);
        previous[chunk.track] = text;
    }
    double liveSeconds = 0;
    for (const double s : chunkSeconds)
        liveSeconds += s;
    QJsonObject live { { u"chunks"_s, int(chunks.size()) }, { u"decodeSeconds"_s, liveSeconds },
        { u"rtf"_s, liveSeconds / callSeconds }, { u"firstChunkSeconds"_s, chunkSeconds.empty() ? 0 : chunkSeconds[0] },
        { u"slowestChunkSeconds"_s, *std::max_element(chunkSeconds.begin(), chunkSeconds.end()) } };
    QJsonArray liveTracks;
    double liveErrors = 0, liveWords = 0;
    for (size_t t = 0; t < audio.size(); ++t) {
        const double wer = wordErrorRate(scripts[qsizetype(t)], heard[t]);
        liveErrors += wer * double(words(scripts[qsizetype(t)]).size());
        liveWords += double(words(scripts[qsizetype(t)]).size());
        liveTracks.append(
            QJsonObject { { u"track"_s, tracks[t].label }, { u"wer"_s, wer }, { u"heard"_s, heard[t].simplified() } });
    }
    live[u"wer"_s] = liveErrors / liveWords;
    live[u"tracks"_s] = liveTracks;
    out[u"live"_s] = live;

    // The whole recording of each track in one decode, with the options the engine gives a chunk.
    WhisperDecodingOptions decoding;
    if (language == u"multi"_s)
        decoding.detectLanguage = true;
    else
        decoding.language = language;
    decoding.temperatureFallbackCount = 0;
    decoding.sampleLength = pipeline->maximumTokenContext();
    double wholeSeconds = 0, wholeErrors = 0;
    QJsonArray wholeTracks;
    for (size_t t = 0; t < audio.size(); ++t) {
        const QList<float> samples(audio[t].begin(), audio[t].end());
        timer.restart();
        const QList<WhisperDecodingResult> results
            = test::runAsync(pipeline->transcribe(TaskContext(), samples, decoding), std::chrono::minutes(10));
        wholeSeconds += seconds(timer);
        QString text;
        for (const WhisperDecodingResult &result : results)
            for (const WhisperSegment &segment : result.segments)
                text += u' ' + segment.text;
        const double wer = wordErrorRate(scripts[qsizetype(t)], text);
        wholeErrors += wer * double(words(scripts[qsizetype(t)]).size());
        wholeTracks.append(
            QJsonObject { { u"track"_s, tracks[t].label }, { u"wer"_s, wer }, { u"heard"_s, text.simplified() } });
    }
    out[u"whole"_s] = QJsonObject { { u"decodeSeconds"_s, wholeSeconds }, { u"rtf"_s, wholeSeconds / callSeconds },
        { u"wer"_s, wholeErrors / liveWords }, { u"tracks"_s, wholeTracks } };
    // The engine's shutdown unloads the model it was given.
    test::runAsync(engine.shutdown(TaskContext()), std::chrono::minutes(1));
    out[u"loadAfter"_s] = loadAverage();
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs every cell in turns, each a process of its own, and prints the medians.
int drive(const QStringList &arguments, const QString &folder, const QString &language, int repeat, bool paddedLive)
{
    const qsizetype roundsAt = arguments.indexOf(u"--rounds"_s);
    const int rounds = roundsAt >= 0 && roundsAt + 1 < arguments.size() ? arguments[roundsAt + 1].toInt() : 3;
    std::vector<int> threadCounts { 2, 4, 8 };
    const qsizetype listAt = arguments.indexOf(u"--threads-list"_s);
    if (listAt >= 0 && listAt + 1 < arguments.size()) {
        threadCounts.clear();
        for (const QString &count : arguments[listAt + 1].split(u','))
            threadCounts.push_back(count.toInt());
    } else if (std::find(threadCounts.begin(), threadCounts.end(), GgmlWhisperRuntime::defaultThreads())
        == threadCounts.end()) {
        threadCounts.push_back(GgmlWhisperRuntime::defaultThreads());
    }
    QStringList models = modelNames;
    const qsizetype modelsAt = arguments.indexOf(u"--model-list"_s);
    if (modelsAt >= 0 && modelsAt + 1 < arguments.size())
        models = arguments[modelsAt + 1].split(u',');

    std::printf("kernels %s, %d hardware threads, the runtime's default %d; load average at start %s\n",
        compute::kernels::levelName(compute::kernels::activeLevel()), compute::ComputeThreadPool::hardwareThreads(),
        GgmlWhisperRuntime::defaultThreads(), qPrintable(loadAverage()));
    std::map<std::pair<QString, int>, std::vector<QJsonObject>> results;
    for (int round = 0; round < rounds; ++round) {
        for (const int threads : threadCounts) {
            for (qsizetype i = 0; i < models.size(); ++i) {
                const QString &model = models[(i + round) % models.size()];
                QProcess child;
                child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                QStringList childArguments { u"--models"_s, folder, u"--model"_s, model, u"--threads"_s,
                    QString::number(threads), u"--language"_s, language, u"--repeat"_s, QString::number(repeat) };
                if (paddedLive)
                    childArguments.append(u"--padded-live"_s);
                childArguments.append({ u"--left-context"_s, QString::number(leftContextSeconds) });
                child.start(QCoreApplication::applicationFilePath(), childArguments);
                if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                    std::fprintf(stderr, "the run of %s at %d threads failed\n", qPrintable(model), threads);
                    return 1;
                }
                const QByteArray line = child.readAllStandardOutput().trimmed().split('\n').constLast();
                const QJsonObject run = QJsonDocument::fromJson(line).object();
                std::printf("%s\n", line.constData());
                std::fflush(stdout);
                results[{ model, threads }].push_back(run);
            }
        }
    }

    std::printf("\nmedians of %d runs (live: both tracks' chunks through the engine; whole: each track in one "
                "decode; RTF over the call's length)\n",
        rounds);
    std::printf("| model | threads | live WER | live RTF | slowest chunk s | whole WER | whole RTF | live ÷ whole | "
                "load s | load average |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const QString &model : models) {
        for (const int threads : threadCounts) {
            const std::vector<QJsonObject> &runs = results[{ model, threads }];
            auto column = [&](const QString &part, const QString &field) {
                std::vector<double> values;
                for (const QJsonObject &run : runs)
                    values.push_back(part.isEmpty() ? run[field].toDouble() : run[part].toObject()[field].toDouble());
                return median(values);
            };
            QStringList loads;
            for (const QJsonObject &run : runs)
                loads.append(run[u"loadBefore"_s].toString().section(u' ', 0, 0));
            const double liveRtf = column(u"live"_s, u"rtf"_s), wholeRtf = column(u"whole"_s, u"rtf"_s);
            std::printf("| %s | %d | %.1f %% | %.3f | %.2f | %.1f %% | %.3f | %.2f× | %.2f | %s |\n", qPrintable(model),
                threads, column(u"live"_s, u"wer"_s) * 100, liveRtf, column(u"live"_s, u"slowestChunkSeconds"_s),
                column(u"whole"_s, u"wer"_s) * 100, wholeRtf, liveRtf / wholeRtf, column({}, u"loadSeconds"_s),
                qPrintable(loads.join(u", "_s)));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initializeMainExecutor();
    const QStringList arguments = QCoreApplication::arguments();
    auto option = [&](const QString &name) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };
    const QString folder = modelsFolder(arguments);
    // The app's default language setting is Auto.
    const QString language = option(u"--language"_s).isEmpty() ? u"multi"_s : option(u"--language"_s);
    if (QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty()
        || QStandardPaths::findExecutable(u"sox"_s).isEmpty()) {
        std::fprintf(stderr, "espeak-ng and sox are needed (scripts/install-deps installs both)\n");
        return 1;
    }
    const int repeat = std::max(1, option(u"--repeat"_s).toInt());
    const bool paddedLive = arguments.contains(u"--padded-live"_s);
    if (!option(u"--left-context"_s).isEmpty())
        leftContextSeconds = std::max(0.0, option(u"--left-context"_s).toDouble());
    const QString model = option(u"--model"_s);
    if (model.isEmpty())
        return drive(arguments, folder, language, repeat, paddedLive);
    const int threads = option(u"--threads"_s).toInt();
    return measure(
        folder, model, threads > 0 ? threads : GgmlWhisperRuntime::defaultThreads(), language, repeat, paddedLive);
}
