#pragma once

// A store on a real chunk route: real chunk buffers, real route primitives and engines the test
// answers chunk by chunk, in any order it likes.

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppStateTestFixture.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <cmath>
#include <map>
#include <vector>

namespace velmora::test {

// Names each chunk it receives "<name><n>" (n from 1, in arrival order) and answers it when the
// test completes that chunk.
class ScriptedEngine final : public TranscriptionService
{
public:
    explicit ScriptedEngine(QString name)
        : name(std::move(name))
    { }
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        co_return co_await transcribe(context, std::move(wav), std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray, std::optional<QString> streamID) override
    {
        const QString label = name + QString::number(++received);
        streamIDs.append(streamID.value_or(QString()));
        co_return co_await withCheckedContinuation<QString>(
            [this, label](CheckedContinuation<QString> c) { pending.emplace(label, c); },
            { .name = "scripted.chunk", .fallback = QString(), .context = context });
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
    // Answers the chunk with its own label followed by words of its own, so that the store's
    // repeat filter never takes two chunks for one; transcriptTexts() reads the label back.
    void complete(QString label)
    {
        const auto found = pending.find(label);
        ASSERT_NE(found, pending.end()) << label.toStdString();
        const CheckedContinuation<QString> continuation = found->second;
        pending.erase(found);
        continuation.resume(label + QLatin1Char(' ') + distinctWords(label));
    }
    // Made-up words from a fixed hash of the label (qHash is seeded per process): the same
    // label always reads the same, and two labels practically never share a word.
    static QString distinctWords(const QString &label)
    {
        uint64_t seed = 1469598103934665603ULL;
        for (const QChar c : label)
            seed = (seed ^ c.unicode()) * 1099511628211ULL;
        QStringList picked;
        for (int i = 0; i < 6; ++i) {
            QString word;
            for (int letter = 0; letter < 6; ++letter) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                word.append(QChar(u'a' + char16_t((seed >> 33) % 26)));
            }
            picked.append(word);
        }
        return picked.join(QLatin1Char(' '));
    }
    void completeAll()
    {
        while (!pending.empty())
            complete(QString(pending.begin()->first));
    }

    const QString name;
    int received = 0;
    int shutdowns = 0;
    QStringList streamIDs;
    std::map<QString, CheckedContinuation<QString>> pending;
};

class RouteFixture : public StoreFixture
{
protected:
    RouteFixture()
    {
        rebuildStore(routeDependencies());
        built.clear(); // the store's initial transcriber: no test answers it
        systemChunker = std::make_shared<AudioChunkBuffer>(2.0, QStringLiteral("system"), 0.0, 0.0, nullptr, nullptr);
        micChunker = std::make_shared<AudioChunkBuffer>(2.0, QStringLiteral("mic"), 0.0, 0.0, nullptr, nullptr);
    }

    // Scripted engines from the factory, availability as `unavailable` says, the manual clock as
    // the store's; a test adds its own and passes them to rebuildStore().
    AppStateDependencies routeDependencies()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.transcriptionServiceFactory
            = [this](TranscriptionEngine engine, QString language, QString glossary, QString, std::optional<QString>) {
                  auto engineObject = std::make_shared<ScriptedEngine>(engine.rawValue() + QStringLiteral("-"));
                  built.append({ engine, language, glossary, engineObject });
                  return std::shared_ptr<TranscriptionService>(engineObject);
              };
        dependencies.transcriptionEngineAvailability
            = [this](TranscriptionEngine engine) { return !unavailable.contains(engine); };
        return dependencies;
    }
    ~RouteFixture() override
    {
        for (const Built &b : built)
            b.engineObject->completeAll();
        clock.settle();
        state.reset();
        clock.settle(); // the cancelled tasks finish, so nothing is left behind
    }

    // A recording on `engine` as the recording start leaves it: the first transcriber on a chunk
    // route of its own.
    void startRecordingOn(TranscriptionEngine engine)
    {
        RecordingSettingsSnapshot settings;
        settings.engine = engine;
        settings.language = QStringLiteral("en");
        settings.localModel = QStringLiteral("small");
        settings.glossary = QStringLiteral("Velmora");
        seam::enterRunningCall(*state,
            { .startedAt = clock.now(),
                .engine = engine,
                .settings = settings,
                .systemChunker = systemChunker,
                .micChunker = micChunker,
                .generation = state->recording().chunkGeneration() + 1,
                .recordsAccount = true });
    }

    // Plays `seconds` of voiced far-side audio in quarter-second blocks, moving the clock along.
    void play(double seconds)
    {
        const int blocks = int(std::lround(seconds * 4));
        std::vector<float> samples(4000);
        for (int b = 0; b < blocks; ++b) {
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.2f * float(std::sin(2 * M_PI * 440 * double(playedSamples + qint64(i)) / 16000.0));
            playedSamples += qint64(samples.size());
            systemChunker->append(AudioBuffer::interleaved(
                { 16000, 1, AudioFormat::SampleType::float32, true }, samples.data(), qsizetype(samples.size())));
            clock.advance(std::chrono::milliseconds(250));
        }
    }

    ScriptedEngine &engine(int index) { return *built.at(index).engineObject; }
    QStringList transcriptTexts() const
    {
        QStringList texts;
        for (const TranscriptEntry &line : state->recordingState().transcript.value())
            texts.append(line.text().section(QLatin1Char(' '), 0, 0));
        return texts;
    }

    struct Built
    {
        TranscriptionEngine engine;
        QString language;
        QString glossary;
        std::shared_ptr<ScriptedEngine> engineObject;
    };

    ManualClock clock;
    QList<Built> built;
    QSet<TranscriptionEngine> unavailable;
    std::shared_ptr<AudioChunkBuffer> systemChunker;
    std::shared_ptr<AudioChunkBuffer> micChunker;
    qint64 playedSamples = 0;
};

} // namespace velmora::test
