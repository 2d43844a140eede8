/*
 * Runs the app's on-device Whisper engine against a model served from a loopback hub and gives
 * tests the means to judge what it heard. Each decode passes through a recording wrapper on its
 * way to the real pipeline. A test takes the recorded decodes, replays one through the library
 * alone for the first attempt, and compares those tokens with a NumPy reference run whose output
 * is cached on disk. setUp has to succeed before engines are made or decodes replayed, since it
 * creates the recorder and the library objects they use. tearDown shuts the engines down and then
 * releases them. Word error rate and WAV helpers stand apart from that state.
 */
#include "RealWhisperFixture.h"

#include "Audio/WAVEncoder.h"
#include "Platform/Async/Task.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Sha256.h"
#include "Platform/Whisper/WhisperDecoder.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModel.h"
#include "Platform/Whisper/WhisperTokenizer.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "support/NumpyReference.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// Used both in the path the hub serves and in the manifest the runtime is given; the two have to
// agree for the runtime's request to find the file.
const QString publishedRevision = u"0123456789abcdef0123456789abcdef01234567"_s;

// Wraps a real pipeline and passes every call on, but reports only transcribe to the owner;
// language detection and unloading leave no record.
class RecordingPipeline final : public WhisperPipeline
{
public:
    RecordingPipeline(std::shared_ptr<WhisperPipeline> inner, RecordingWhisperRuntime *owner)
        : m_inner(std::move(inner))
        , m_owner(owner)
    { }
    const WhisperTokenizer *tokenizer() const override { return m_inner->tokenizer(); }
    int maximumTokenContext() const override { return m_inner->maximumTokenContext(); }
    QCoro::Task<QList<WhisperDecodingResult>> transcribe(
        TaskContext context, QList<float> samples, WhisperDecodingOptions options) override;
    QCoro::Task<WhisperLanguageDetection> detectLanguage(TaskContext context, QList<float> samples) override
    {
        return m_inner->detectLanguage(std::move(context), std::move(samples));
    }
    QCoro::Task<void> unloadModels(TaskContext context) override { return m_inner->unloadModels(std::move(context)); }

private:
    std::shared_ptr<WhisperPipeline> m_inner;
    // Not owning: the runtime has to outlive any decode still running in this pipeline, because
    // the record is written after the inner call returns.
    RecordingWhisperRuntime *m_owner;
};

// Both sides of a comparison go through this, so differences in case, punctuation and apostrophe
// style don't count as errors. "Don’t stop, now!" gives "don't", "stop", "now".
QStringList words(const QString &text)
{
    // Matches runs of anything but letters, numbers, apostrophes and plain spaces, in any script.
    // Line breaks and tabs match too, so they end up separating words.
    static const QRegularExpression punctuation(
        u"[^\\p{L}\\p{N}' ]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString plain = text.toLower();
    // The curly apostrophe has to become the straight one before the punctuation pass, which would
    // otherwise split "don’t" into "don" and "t".
    plain.replace(u'’', u'\'');
    plain.replace(punctuation, u" "_s);
    return plain.split(u' ', Qt::SkipEmptyParts);
}

// The form the reference script takes the initial tokens in, and part of the cache key: 5, 17 and
// 9 become "5,17,9".
QString joined(const QList<int> &tokens)
{
    QStringList parts;
    for (const int token : tokens)
        parts.append(QString::number(token));
    return parts.join(u',');
}

} // namespace

// The recorder's own class (a friend): it hands each decode back to its runtime.
class RecordingPipelineAccess
{
public:
    // Stands between the two classes because the header can befriend a class of this namespace by
    // name, but not one that lives in this file's unnamed namespace.
    static void record(RecordingWhisperRuntime &runtime, RecordedDecode decode);
};

QCoro::Task<std::shared_ptr<WhisperPipeline>> RecordingWhisperRuntime::makePipeline(
    TaskContext context, WhisperRuntimeConfiguration configuration)
{
    // The base class makes the real pipeline first; if that throws, no recorder is made and the
    // error reaches the engine.
    std::shared_ptr<WhisperPipeline> inner = co_await ForwardingWhisperRuntime::makePipeline(context, configuration);
    co_return std::make_shared<RecordingPipeline>(std::move(inner), this);
}

QCoro::Task<QList<WhisperDecodingResult>> RecordingPipeline::transcribe(
    TaskContext context, QList<float> samples, WhisperDecodingOptions options)
{
    // Samples and options are passed as copies, not moved, because the record below needs them
    // intact. A decode that throws leaves no record.
    QList<WhisperDecodingResult> results = co_await m_inner->transcribe(context, samples, options);
    RecordingPipelineAccess::record(*m_owner, { samples, options, results });
    co_return results;
}

void RecordingPipelineAccess::record(RecordingWhisperRuntime &runtime, RecordedDecode decode)
{
    runtime.record(std::move(decode));
}

void RecordingWhisperRuntime::record(RecordedDecode decode)
{
    // Decodes may end on a different thread from the one that calls take(), so both hold the
    // mutex.
    const std::lock_guard lock(m_mutex);
    m_decodes.push_back(std::move(decode));
}

std::vector<RecordedDecode> RecordingWhisperRuntime::take()
{
    const std::lock_guard lock(m_mutex);
    // Leaves an empty list behind, so the next call returns only the decodes that ended after this
    // one.
    return std::exchange(m_decodes, {});
}

// Walks both sequences to the first place they part and judges only that place: after one
// different token the two decode from different contexts, so later tokens aren't comparable.
QString compareTokens(const QList<int> &runtime, const ReferenceDecode &reference, QString *tie)
{
    // Cleared first so that a tie left from an earlier call can't be mistaken for this one's.
    tie->clear();
    const qsizetype common = std::min(runtime.size(), reference.tokens.size());
    // The bound is inclusive so that the last round sees a sequence that has ended. With three
    // equal tokens on each side, round 3 finds both ended and reports agreement.
    for (qsizetype i = 0; i <= common; ++i) {
        const bool runtimeEnded = i == runtime.size(), referenceEnded = i == reference.tokens.size();
        if (runtimeEnded && referenceEnded)
            return {};
        if (!runtimeEnded && !referenceEnded && runtime[i] == reference.tokens[i])
            continue;
        // They part here: allowed only where the reference's choice was a near-tie between what
        // the two picked (the runtime's token among the reference's two best).
        if (i >= reference.steps.size())
            return u"the runtime goes on past the reference's end at token %1"_s.arg(i);
        // The reference may have ended here and still have a step: the one at which it chose to
        // stop.
        const ReferenceDecode::Step &step = reference.steps[i];
        const double gap = std::abs(step.logit - step.secondLogit);
        // The tolerance is relative to the larger logit. For 20.000 against 19.985 the gap is
        // 0.015 and the allowance 0.020, so it is a tie; against 19.970 the gap of 0.030 is a
        // mismatch.
        const double scale = std::max(std::abs(step.logit), std::abs(step.secondLogit));
        // A runtime that has ended has no token here, so -1 stands in and shows in the message;
        // its ending counts as the runner-up when that is 50257.
        const int ours = runtimeEnded ? -1 : runtime[i];
        const bool runnerUp = ours == step.second || (runtimeEnded && step.second == 50257);
        if (runnerUp && gap <= 1e-3 * scale) {
            *tie = u"near-tie at token %1: reference %2 (%3) against %4 (%5)"_s.arg(i)
                       .arg(step.token)
                       .arg(step.logit)
                       .arg(step.second)
                       .arg(step.secondLogit);
            return {};
        }
        return u"token %1: runtime %2, reference %3 (logit %4, runner-up %5 at %6)"_s.arg(i)
            .arg(ours)
            .arg(step.token)
            .arg(step.logit)
            .arg(step.second)
            .arg(step.secondLogit);
    }
    return {};
}

QStringList normalizedWords(const QString &text)
{
    return words(text);
}

// Word-level edit distance divided by the number of spoken words. It can exceed 1: "yes" heard as
// "oh yes yes" takes two insertions over one word, giving 2.0.
double wordErrorRate(const QString &spoken, const QString &heard)
{
    const QStringList a = words(spoken), b = words(heard);
    // With nothing spoken there is nothing to divide by: silence heard as silence is 0, any words
    // heard are 1.
    if (a.isEmpty())
        return b.isEmpty() ? 0.0 : 1.0;
    // Two rows of the distance table are enough, as each row depends only on the one above. The
    // first row is the cost of inserting the first j heard words.
    std::vector<int> previous(size_t(b.size()) + 1), current(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        previous[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Matching i spoken words against nothing heard costs i deletions.
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int substitution = previous[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[size_t(j)] = std::min({ substitution, previous[size_t(j)] + 1, current[size_t(j - 1)] + 1 });
        }
        // The finished row becomes the previous one, which is why the result is read from previous
        // after the loop.
        std::swap(previous, current);
    }
    return double(previous[size_t(b.size())]) / double(a.size());
}

QByteArray wavBytes(const std::vector<float> &samples)
{
    std::vector<qint16> pcm(samples.size());
    // Clamping comes before scaling so that samples beyond full scale saturate instead of wrapping
    // in 16 bits. 0.5 becomes 16384, and -1 becomes -32767.
    std::transform(samples.begin(), samples.end(), pcm.begin(),
        [](float s) { return qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)); });
    return WAVEncoder::encode(pcm, 16000);
}

// The library on the same file, for the engine's first attempt at each window.
struct RealWhisperEngine::Library
{
    std::shared_ptr<const whisper::WhisperModelFile> file;
    std::unique_ptr<whisper::WhisperModel> model;
    std::unique_ptr<whisper::WhisperTokenizer> tokenizer;
    std::unique_ptr<compute::ComputeThreadPool> pool;
    // Built from references to the model and tokenizer and a raw pointer to the pool. Declared
    // last, it is destroyed first, while they still exist.
    std::unique_ptr<whisper::WhisperDecoder> decoder;
};

// On false the recorder and library have not been built by this call, so the caller must not go on
// to make engines or replay decodes.
bool RealWhisperEngine::setUp(const QString &name)
{
    QString why;
    const std::optional<RealWhisperModel> found = realWhisperModel(name, &why);
    if (!found) {
        // A missing model is a failure only where peers are required; elsewhere the caller just
        // gets false. A model that is found but can't be read fails everywhere.
        if (peersRequired())
            ADD_FAILURE() << "the Whisper model " << name.toStdString() << " is needed under CI: " << why.toStdString();
        return false;
    }
    m_model = *found;
    QFile file(m_model.path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "can't read " << m_model.path.toStdString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    const QByteArray path = QByteArray("/tests/whisper/resolve/") + publishedRevision.toLatin1() + "/ggml-model.bin";
    m_hub.on("GET", path, Response(200, bytes).header("Content-Type", "application/octet-stream"));
    Sha256 digest;
    digest.addData(bytes);
    m_modelDigest = digest.result();
    // Whatever model was asked for is published under the one id the engine factory is given
    // below. The size and digest are taken from the very bytes the hub serves, so the two match.
    WhisperModelSource published;
    published.model = u"base"_s;
    published.manifest = { u"tests/whisper"_s, publishedRevision, u"openai_whisper-base"_s,
        { { u"ggml-model.bin"_s, bytes.size(), m_modelDigest.toHex() } } };
    GgmlWhisperRuntime::Options options;
    options.models = { published };
    options.hubEndpoint = m_hub.url(QByteArrayView(""));
    options.threads = 2;
    // The recorder goes around the real runtime, so the engine's download, loading and decoding
    // run as usual beneath it.
    m_recorder = std::make_shared<RecordingWhisperRuntime>(std::make_shared<GgmlWhisperRuntime>(options));

    // A second, separate load of the same file: replaying a decode here doesn't touch the engine's
    // pipeline or add to the recorded decodes.
    m_library = std::make_shared<Library>();
    m_library->file = whisper::WhisperModelFile::open(m_model.path);
    m_library->model = std::make_unique<whisper::WhisperModel>(m_library->file);
    m_library->tokenizer = std::make_unique<whisper::WhisperTokenizer>(
        m_library->file->vocabulary(), m_library->file->hyperparameters().vocabularySize);
    m_library->pool = std::make_unique<compute::ComputeThreadPool>(2);
    m_library->decoder
        = std::make_unique<whisper::WhisperDecoder>(*m_library->model, *m_library->tokenizer, m_library->pool.get());
    return true;
}

void RealWhisperEngine::tearDown()
{
    for (auto &made : m_engines) {
        // The lambda holds a reference into m_engines, so the list must stay unchanged until the
        // wait below is over.
        auto shutdown = async::spawn(TaskContext(), [&made](TaskContext context) { return made->shutdown(context); });
        waitUntil(
            [&] {
                // The engines sleep on this clock, so it is moved on at each poll; a shutdown
                // waiting on one of their timers could not finish otherwise.
                m_timers.advance(std::chrono::seconds(3));
                return shutdown.isFinished();
            },
            std::chrono::minutes(1));
    }
    // Work already posted runs while the engines still exist; the second drain takes what their
    // destruction posts.
    async::drainPostedWork();
    m_engines.clear();
    async::drainPostedWork();
}

// Each call builds a new engine and keeps it until tearDown, so the returned reference stays valid
// as more are made. They share one recorder, and their decodes land in the same list.
LocalWhisperTranscription &RealWhisperEngine::engine(const QString &language)
{
    // Built by the app's own factory on its on-device route, so that the options a call decodes
    // with are the ones under test. Granite's models are not on disk here, and the Russian pack
    // and Parakeet are off: the route falls to Whisper as the app's does then.
    TranscriptionEngineFactory::Environment environment;
    // The factory's environment captures this fixture, which therefore has to outlive the engines.
    environment.whisperRuntime = [this] { return std::static_pointer_cast<WhisperRuntime>(m_recorder); };
    environment.whisperEnvironment.sleeper = &m_timers;
    environment.whisperEnvironment.executor = &mainExecutor();
    environment.whisperEnvironment.thermalStateProvider = [] { return ThermalState::nominal; };
    environment.whisperEnvironment.documentsDirectory
        = [this]() -> std::optional<QString> { return m_home.home() + u"/Documents"_s; };
    environment.whisperEnvironment.downloadMonitor = &m_monitor;
    environment.graniteModelsReady = [] { return false; };
    environment.granitePublished = [] { return false; };
    environment.processEnvironment = QHash<QString, QString> {};
    std::shared_ptr<TranscriptionService> made
        = TranscriptionEngineFactory::make(m_defaults, TranscriptionEngine::local, language, QString(), u"base"_s,
            false, false, false, std::nullopt, std::nullopt, environment);
    // The factory returns the general service type. The cast catches a route that chose another
    // engine, which would otherwise be tested in Whisper's place.
    auto whisper = std::dynamic_pointer_cast<LocalWhisperTranscription>(made);
    if (!whisper)
        throw std::runtime_error("the factory's on-device route did not build the Whisper engine");
    m_engines.push_back(std::move(whisper));
    return *m_engines.back();
}

std::shared_ptr<LocalWhisperTranscription> RealWhisperEngine::sharedEngine(const QString &language)
{
    engine(language);
    return m_engines.back();
}

QString RealWhisperEngine::transcribe(LocalWhisperTranscription &engine, const QByteArray &wav, const QString &streamID)
{
    return runAsync(engine.transcribe(TaskContext(), wav, streamID), std::chrono::minutes(5));
}

RealWhisperEngine::WindowAttempt RealWhisperEngine::firstAttempt(const RecordedDecode &decode)
{
    const whisper::WhisperTokenizer &t = *m_library->tokenizer;
    const int textContext = m_library->file->hyperparameters().textContext;
    WindowAttempt attempt;
    // The language the call asked for comes first, then the one its first result reported, then
    // English when there is neither.
    attempt.language
        = decode.options.language.value_or(decode.results.isEmpty() ? u"en"_s : decode.results.first().language);

    // The initial tokens as the published decoder builds them: the prompt after the start of
    // previous text, the start of transcript, the language and the task.
    QList<int> prompt;
    // Special tokens in the prompt are dropped, and a prompt left with none adds nothing, not even
    // the start of previous text.
    for (const int token : decode.options.promptTokens.value_or(QList<int>()))
        if (t.isText(token))
            prompt.append(token);
    if (!prompt.isEmpty()) {
        attempt.initial.append(t.startOfPrevious());
        // Keeps the newest tokens when the prompt is too long. With a text context of 448, 300
        // prompt tokens are cut to the last 223.
        attempt.initial.append(prompt.mid(prompt.size() - std::min<qsizetype>(prompt.size(), textContext / 2 - 1)));
    }
    // Where the start of transcript will sit: 0 without a prompt, 224 after the start of previous
    // text and 223 prompt tokens.
    attempt.sotIndex = int(attempt.initial.size());
    attempt.initial.append(t.startOfTranscript());
    // The language must be one the tokenizer has a token for, as the result is dereferenced.
    attempt.initial.append(*t.languageToken(attempt.language));
    attempt.initial.append(t.transcribe());
    // The smallest of the caller's limit, half the context and the room left. In a context of 448
    // with 227 initial tokens, 221 remain, so a limit of 224 gives 221; without a prompt it stays
    // 224.
    attempt.maxTokens
        = std::min({ decode.options.sampleLength, textContext / 2, textContext - int(attempt.initial.size()) });

    // Only the language, prompt and sample length are carried over; the other options keep the
    // library's defaults.
    whisper::WhisperDecodingOptions options;
    options.language = attempt.language;
    options.promptTokens = decode.options.promptTokens.value_or(QList<int>());
    options.sampleLength = decode.options.sampleLength;
    const auto mel = whisper::WhisperMelFeatures::compute(decode.samples.constData(), size_t(decode.samples.size()),
        m_library->file->melFilters(), m_library->file->hyperparameters().melBins, m_library->pool.get());
    const auto audio = m_library->decoder->encodeWindow(mel, 0);
    const auto window = m_library->decoder->decodeWindow(audio, options, attempt.language, 0.0f, 0);
    attempt.tokens = window.tokens;
    attempt.text = window.text;
    return attempt;
}

// Gives nothing when the script can't be read or run or its input can't be written. A changed
// script gets a new key, so results of the old one are no longer used.
std::optional<ReferenceDecode> RealWhisperEngine::reference(const RecordedDecode &decode, const WindowAttempt &attempt)
{
    // Keyed by everything it reads: the weights, the reference's own code, the samples and the
    // initial tokens.
    QFile script(testsSourceDir() + u"/Platform/Whisper/reference/whisper_reference.py"_s);
    if (!script.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the reference script is missing";
        return std::nullopt;
    }
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QString(m_model.repository + u'@' + m_model.revision + u'/' + m_model.name).toUtf8());
    key.addData(script.readAll());
    // The samples' raw float bytes serve as both key material and the script's input file, so the
    // cached answer belongs to exactly this audio.
    const QByteArray samples(
        reinterpret_cast<const char *>(decode.samples.constData()), decode.samples.size() * qsizetype(sizeof(float)));
    key.addData(samples);
    const QString initial = joined(attempt.initial);
    key.addData(QString(initial + u':' + QString::number(attempt.sotIndex) + u':' + QString::number(attempt.maxTokens))
                    .toUtf8());
    const QString folder = modelCacheRoot() + u"/whisper/reference"_s;
    QDir().mkpath(folder);
    const QString cached = folder + u'/' + QString::fromLatin1(key.result().toHex()) + u".json"_s;

    if (!QFile::exists(cached)) {
        QTemporaryDir scratch;
        const QString input = scratch.filePath(u"samples.f32"_s);
        QFile out(input);
        if (!out.open(QIODevice::WriteOnly) || out.write(samples) != samples.size())
            return std::nullopt;
        // Closed before the script starts, so that buffered samples are on disk when it reads
        // them.
        out.close();
        // The script writes under a name of this process's own, and the result is then moved into
        // place, so a parallel run doesn't read a half-written file. If the move fails because
        // another process got there first, its file is used.
        const QString written = cached + u".%1.part"_s.arg(QCoreApplication::applicationPid());
        if (!runNumpyScript(u"Platform/Whisper/reference/whisper_reference.py"_s,
                { u"greedy"_s, m_model.path, input, initial, QString::number(attempt.sotIndex),
                    QString::number(attempt.maxTokens), written })
            || (!moveIntoPlace(written, cached) && !QFile::exists(cached)))
            return std::nullopt;
    }
    return readReferenceDecode(cached);
}

std::optional<ReferenceDecode> readReferenceDecode(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Text that isn't valid JSON yields an empty object, and so a decode with no tokens and zero
    // sums, not an absent one.
    const QJsonObject object = QJsonDocument::fromJson(in.readAll()).object();
    ReferenceDecode made;
    for (const QJsonValue &token : object.value(u"tokens"_s).toArray())
        made.tokens.append(token.toInt());
    for (const QJsonValue &value : object.value(u"steps"_s).toArray()) {
        const QJsonArray step = value.toArray();
        // Steps are read by position, in the order of the struct's members: token, logit,
        // runner-up, its logit. A row of 7, 12.5, 9, 12.4 means 7 was chosen over 9 by 0.1.
        made.steps.append({ step.at(0).toInt(), step.at(1).toDouble(), step.at(2).toInt(), step.at(3).toDouble() });
    }
    made.sumLogProb = object.value(u"sum_logprob"_s).toDouble();
    made.noSpeechProb = object.value(u"no_speech_prob"_s).toDouble();
    return made;
}

QString RealWhisperEngine::decodeText(const QList<int> &tokens) const
{
    return m_library->tokenizer->decode(tokens);
}

} // namespace velmora::test
