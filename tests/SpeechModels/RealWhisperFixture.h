#pragma once

// The on-device engine on the published Whisper weights: each model fetched once per machine with
// the app's own download code, served to the engine from a loopback hub so that its first use
// downloads and verifies it as a user's would, and every decode the engine asks for recorded, so
// that each chunk can be checked against the float64 reference on the same audio.

#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelSources.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "support/ForwardingWhisperRuntime.h"
#include "support/LoopbackHttpServer.h"
#include "support/RealWhisperModels.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/TempHome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace velmora::test {

// One decode the engine asked of its pipeline, with what came back.
struct RecordedDecode
{
    QList<float> samples;
    WhisperDecodingOptions options;
    QList<WhisperDecodingResult> results;
};

// A runtime over another that keeps every decode its pipelines run.
class RecordingWhisperRuntime final : public ForwardingWhisperRuntime
{
public:
    using ForwardingWhisperRuntime::ForwardingWhisperRuntime;

    QCoro::Task<std::shared_ptr<WhisperPipeline>> makePipeline(
        TaskContext context, WhisperRuntimeConfiguration configuration) override;

    // Every decode so far, in the order they ended; cleared by take().
    std::vector<RecordedDecode> take();

private:
    friend class RecordingPipelineAccess;
    void record(RecordedDecode decode);

    std::mutex m_mutex;
    std::vector<RecordedDecode> m_decodes;
};

// The reference's greedy decode of one window.
struct ReferenceDecode
{
    QList<int> tokens; // without the end of text
    // Per step: the chosen token, its logit, the runner-up and its logit (after the rules).
    struct Step
    {
        int token = 0;
        double logit = 0;
        int second = 0;
        double secondLogit = 0;
    };
    QList<Step> steps;
    double sumLogProb = 0;
    double noSpeechProb = 0;
};

// A reference decode as the NumPy reference writes it (tokens, steps, sum_logprob,
// no_speech_prob); nothing when the file can't be read.
std::optional<ReferenceDecode> readReferenceDecode(const QString &path);

// The token sequences of the runtime and the reference agree, or part at a near-tie: where the
// reference's two best logits lie within 0.1 % of each other. Empty when they agree; a sentence
// naming the place otherwise. `tie` is set when they part at a near-tie (allowed).
QString compareTokens(const QList<int> &runtime, const ReferenceDecode &reference, QString *tie);

// The words of `text` as the word error rate compares them: lower-cased, without punctuation.
QStringList normalizedWords(const QString &text);

// Word error rate of `heard` against `spoken`: words compared lower-cased, punctuation dropped.
double wordErrorRate(const QString &spoken, const QString &heard);

class RealWhisperEngine
{
public:
    // Fetches the model (once per machine) and publishes it on the loopback hub as "base", the
    // engine's default id, so the engine's own download and verification fetch it on first use.
    // False, with the test ended, when the model can't be had.
    bool setUp(const QString &name);
    void tearDown();

    LocalWhisperTranscription &engine(const QString &language);
    // The same, shared with a caller that hands it on (the store's factory); torn down with the rest.
    std::shared_ptr<LocalWhisperTranscription> sharedEngine(const QString &language);
    QString transcribe(LocalWhisperTranscription &engine, const QByteArray &wav, const QString &streamID);

    // The library's own first attempt at one recorded decode: the window at temperature 0 with
    // the options the engine gave, and the initial tokens it starts from.
    struct WindowAttempt
    {
        QList<int> tokens;
        QList<int> initial;
        int sotIndex = 0;
        int maxTokens = 0;
        QString language;
        QString text;
    };
    WindowAttempt firstAttempt(const RecordedDecode &decode);
    // The reference on the same samples and initial tokens, cached per machine.
    std::optional<ReferenceDecode> reference(const RecordedDecode &decode, const WindowAttempt &attempt);
    QString decodeText(const QList<int> &tokens) const;

    RecordingWhisperRuntime &recorder() { return *m_recorder; }
    const RealWhisperModel &model() const { return m_model; }
    // SHA-256 of the model's ggml file.
    const QByteArray &modelDigest() const { return m_modelDigest; }

private:
    struct Library;

    RealWhisperModel m_model;
    QByteArray m_modelDigest;
    TempHome m_home;
    UserDefaults m_defaults = UserDefaults::inMemory();
    ManualClock m_timers;
    LocalModelDownloadMonitor m_monitor;
    LoopbackHttpServer m_hub;
    std::shared_ptr<RecordingWhisperRuntime> m_recorder;
    std::shared_ptr<Library> m_library;
    std::vector<std::shared_ptr<LocalWhisperTranscription>> m_engines;
};

// 16 kHz mono 16-bit WAV bytes of samples in [-1, 1].
QByteArray wavBytes(const std::vector<float> &samples);

} // namespace velmora::test
