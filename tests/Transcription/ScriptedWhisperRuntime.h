/*
 * Stands in for the model runtime: the runtime records each configuration and hands out one shared
 * pipeline, which records each decode's options and then waits, fails or answers as its queues
 * say. Tests fill the public members beforehand and read the counters and logs afterwards. Queued
 * failures are used up before queued answers, and with nothing scripted a decode still yields one
 * plausible segment. No member is guarded by a lock. A clock lent to the pipeline moves forward by
 * a fixed amount per decode, which makes timing repeatable.
 */
#pragma once

// A Whisper runtime that answers from a script, for testing the on-device engine above it.

#include "Platform/Async.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/WhisperRuntime.h"

#include <QByteArray>
#include <QtEndian>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {

// Uptime that moves only when a test says so (the engine times decodes with it).
class SteppedClock final : public Clock
{
public:
    std::chrono::milliseconds uptime() const override { return m_uptime; }
    // Wall time follows uptime, so the two cannot drift apart. With the initial 100000 ms it reads
    // 09:01:40, and advance(2500ms) makes that 09:01:42.500.
    QDateTime now() const override
    {
        return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).addMSecs(m_uptime.count());
    }
    void advance(std::chrono::milliseconds by) { m_uptime += by; }

private:
    std::chrono::milliseconds m_uptime { 100000 };
};

// Words become ids 10, 11, …; every id is below the first special token 50257 except the words
// "<|special|>", which come out as 50300.
class ScriptedTokenizer final : public WhisperTokenizer
{
public:
    // Numbering restarts at 10 on each call, so two texts with equally many ordinary words get
    // equal ids. A special word does not use up a number: "a <|special|> b" gives 10, 50300, 11.
    // Empty text gives an empty list but is still logged.
    QList<int> encode(const QString &text) const override
    {
        encoded.append(text);
        QList<int> ids;
        int next = 10;
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            ids.append(word == QLatin1String("<|special|>") ? 50300 : next++);
        return ids;
    }
    int specialTokenBegin() const override { return 50257; }
    std::optional<int> timestampBegin() const override { return timestamps; }
    // Mutable because encode is const yet has to log its input.
    mutable QStringList encoded;
    std::optional<int> timestamps; // none: a model without timestamps
};

// The default average log probability of -0.2 corresponds to a token probability of about 0.82.
// Tests override single scores to make a segment look doubtful.
inline WhisperSegment segment(const QString &text, float avgLogprob = -0.2f, float noSpeech = 0.05f,
    float compression = 1.3f, float start = 0, float end = 2)
{
    WhisperSegment made;
    made.text = text;
    made.avgLogprob = avgLogprob;
    made.noSpeechProb = noSpeech;
    made.compressionRatio = compression;
    made.start = start;
    made.end = end;
    return made;
}

// Pass nullopt as seekTime for a result that carries none, since leaving the argument out means 0.
inline WhisperDecodingResult result(
    const QString &language, QList<WhisperSegment> segments, std::optional<float> seekTime = 0.0f)
{
    return { std::move(segments), language, seekTime };
}

class ScriptedPipeline final : public WhisperPipeline
{
public:
    using Answer = std::function<QList<WhisperDecodingResult>(const QList<float> &, const WhisperDecodingOptions &)>;

    const WhisperTokenizer *tokenizer() const override { return hasTokenizer ? &words : nullptr; }
    int maximumTokenContext() const override { return 224; }

    QCoro::Task<QList<WhisperDecodingResult>> transcribe(
        TaskContext context, QList<float> samples, WhisperDecodingOptions options) override
    {
        // Logged before the wait, so a test can see that a decode has arrived while it is still
        // held.
        calls.append(options);
        // The flag is read once per decode. Clearing it later lets new decodes through but leaves
        // those already in held waiting for releaseOne.
        if (holdDecodes) {
            co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) { held.push_back(c); },
                { .name = "scripted.decode", .context = context });
        }
        // Time passes before the outcome is chosen, so a decode that fails costs decodeTime as
        // well.
        if (clock)
            clock->advance(decodeTime);
        // A failure does not consume an answer. With one failure and answers A and B queued, three
        // calls give the exception, A and B.
        if (!failures.empty()) {
            std::exception_ptr failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
        if (!answers.empty()) {
            Answer answer = answers.front();
            answers.pop_front();
            co_return answer(samples, options);
        }
        // The standing answer serves any number of calls once the queue is empty.
        if (answer)
            co_return answer(samples, options);
        // Echoes the requested language, or "en" when the options leave it open.
        co_return QList<WhisperDecodingResult> { result(
            options.language.value_or(QStringLiteral("en")), { segment(QStringLiteral("we will ship on friday")) }) };
    }

    QCoro::Task<WhisperLanguageDetection> detectLanguage(TaskContext, QList<float>) override
    {
        ++detections;
        co_return detection;
    }

    QCoro::Task<void> unloadModels(TaskContext) override
    {
        // Only counts; the pipeline still answers afterwards.
        ++unloads;
        co_return;
    }

    // Lets the oldest held decode go on.
    bool releaseOne()
    {
        if (held.empty())
            return false;
        // Taken off the queue before resuming, so a releaseOne reached from the resumed code gets
        // the next decode and not this one again.
        CheckedContinuation<void> next = held.front();
        held.pop_front();
        next.resume();
        return true;
    }

    bool hasTokenizer = true;
    ScriptedTokenizer words;
    Answer answer;
    std::deque<Answer> answers;
    std::deque<std::exception_ptr> failures;
    bool holdDecodes = false;
    std::deque<CheckedContinuation<void>> held;
    QList<WhisperDecodingOptions> calls;
    WhisperLanguageDetection detection;
    int detections = 0;
    int unloads = 0;
    // Borrowed, so it must outlive the decodes that use it. When null, decodes take no time.
    SteppedClock *clock = nullptr;
    std::chrono::milliseconds decodeTime { 0 };
};

class ScriptedRuntime final : public WhisperRuntime
{
public:
    std::optional<WhisperModelManifest> modelManifest(const QString &model) const override
    {
        // A manifest set by the test is returned for any model name. Otherwise one is built whose
        // folder follows the name, so "tiny" gives "openai_whisper-tiny".
        if (manifest)
            return manifest;
        WhisperModelManifest made;
        made.repository = QStringLiteral("scripted/whisper");
        made.revision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        made.folder = QStringLiteral("openai_whisper-") + model;
        made.files = { { QStringLiteral("model.bin"), 3,
            QByteArrayLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") } };
        return made;
    }

    QCoro::Task<void> downloadModel(TaskContext context, QString model, QString modelsRoot, ProgressHandler progress,
        ByteProgressHandler, CheckHandler, ConversionHandler) override
    {
        // Counted before the script runs, so failed downloads count too. Without a download
        // function the call succeeds at once, writes nothing and reports no progress.
        ++downloads;
        if (download)
            co_await download(context, model, modelsRoot, progress);
    }

    QCoro::Task<std::shared_ptr<WhisperPipeline>> makePipeline(
        TaskContext, WhisperRuntimeConfiguration configuration) override
    {
        // Logged before the hold and the failure, so attempts that never produce a pipeline are
        // visible too.
        configurations.append(configuration);
        if (holdMakes)
            co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) { heldMakes.push_back(c); },
                { .name = "scripted.make" }); // like a runtime deaf to cancellation
        if (!makeFailures.empty()) {
            std::exception_ptr failure = makeFailures.front();
            makeFailures.pop_front();
            std::rethrow_exception(failure);
        }
        // The same object each time: calls and counters add up across repeated makes.
        co_return std::shared_ptr<WhisperPipeline>(pipeline);
    }

    std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>();
    std::optional<WhisperModelManifest> manifest;
    std::function<QCoro::Task<void>(TaskContext, QString, QString, ProgressHandler)> download;
    std::deque<std::exception_ptr> makeFailures;
    bool holdMakes = false;
    // A test resumes these itself; releaseOne on the pipeline does not reach them.
    std::deque<CheckedContinuation<void>> heldMakes;
    QList<WhisperRuntimeConfiguration> configurations;
    int downloads = 0;
};

// A 16 kHz mono 16-bit WAV image of `sampleCount` samples of a 440 Hz tone.
inline QByteArray makeWav(qsizetype sampleCount, double amplitude = 0.1)
{
    QByteArray wav(44, '\0');
    const auto put32 = [&wav](int offset, quint32 value) { qToLittleEndian(value, wav.data() + offset); };
    const auto put16 = [&wav](int offset, quint16 value) { qToLittleEndian(value, wav.data() + offset); };
    std::memcpy(wav.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 header bytes plus two per sample, so
    // 16000 samples give 32036.
    put32(4, quint32(36 + sampleCount * 2));
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 16000);
    // Bytes per second: 16000 samples of 2 bytes.
    put32(28, 32000);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, quint32(sampleCount * 2));
    // The loop below fills each added byte. With sampleCount 0 only the header remains.
    wav.resize(44 + sampleCount * 2);
    for (qsizetype index = 0; index < sampleCount; ++index) {
        // The default amplitude peaks near 3277. Keep it within 0 to 1, since a larger one leaves
        // the 16-bit range.
        const auto value = qint16(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * double(index) / 16000)));
        qToLittleEndian(value, wav.data() + 44 + 2 * index);
    }
    return wav;
}

} // namespace velmora::test
