#pragma once

// A store put into a running call through the test seam (the recording start is not involved): a
// scripted engine behind the live chunk road, one chunk buffer per track, the manual clock as
// the lifecycle's clock and sleeper, and the call diagnostics recorded.

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppStateTestFixture.h"
#include "Audio/AudioChunkBuffer.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Platform/Async.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"
#include "support/RunAsync.h"

#include <QVariantMap>

#include <deque>

namespace velmora::test {

// An engine whose chunks finish only when the test says so, in arrival order.
class ScriptedTranscriber final : public TranscriptionService
{
public:
    struct Pending
    {
        QByteArray wav;
        std::optional<QString> streamID;
        CheckedContinuation<QString> reply;
    };

    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        return transcribe(std::move(context), std::move(wav), std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext, QByteArray wav, std::optional<QString> streamID) override
    {
        co_return co_await withCheckedContinuation<QString>(
            [&](CheckedContinuation<QString> reply) {
                pending.push_back({ wav, streamID, reply });
            },
            { .name = "scripted.transcribe", .fallback = QString() });
    }
    QCoro::Task<void> cancelPendingTranscriptions(TaskContext, int beforeGeneration) override
    {
        cancelledBefore.append(beforeGeneration);
        co_return;
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }

    // Answers the oldest chunk still waiting.
    void answer(const QString &text)
    {
        Pending next = pending.front();
        pending.pop_front();
        next.reply.resume(text);
    }
    qsizetype chunkSamples(size_t index) const { return (pending.at(index).wav.size() - 44) / 2; }

    std::deque<Pending> pending;
    QList<int> cancelledBefore;
    int shutdowns = 0;
};

class RecordingLifecycleFixture : public StoreFixture
{
protected:
    RecordingLifecycleFixture() { rebuildStore(lifecycleDependencies()); }

    // The manual clock as the lifecycle's clock and sleeper, the call diagnostics and analytics recorded;
    // a test adds its hooks and passes them to rebuildStore().
    AppStateDependencies lifecycleDependencies()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.devCallDiagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &event, const QVariantMap &fields) {
                  events.append({ event, fields });
              });
        dependencies.analytics = [this](const AnalyticsEvent &event) { analytics.append(event); };
        return dependencies;
    }
    ~RecordingLifecycleFixture() override
    {
        // Nothing may stay suspended into the next test.
        while (!engine->pending.empty())
            engine->answer(QString());
        settle();
        state.reset(); // before the clock its tasks sleep on
        settle(); // the cancelled tasks unwind before the clock goes
    }

    // The running call of the store's current chunk generation on the scripted engine.
    void beginCall()
    {
        const auto buffer = [this](const char *label) {
            return std::make_shared<AudioChunkBuffer>(6.0, QString::fromLatin1(label), 0.0, 0.0,
                state->recordingState().liveAudioCaptureGate, nullptr, &clock);
        };
        lease = seam::enterRunningCall(*state,
            { .startedAt = clock.now(),
                .transcriber = engine,
                .systemChunker = buffer("system"),
                .micChunker = buffer("mic") })
                    .lease;
    }

    // Lets queued main-thread work (chunk tasks, the stop task) run.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            clock.settle();
        }
    }

    // Presses stop and lets the sequence run as far as it can without the engine.
    void pressStop()
    {
        state->recording().toggleRecording();
        settle();
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const auto &event : events)
            names.append(event.first);
        return names;
    }
    QStringList transcriptTexts() const
    {
        QStringList texts;
        for (const TranscriptEntry &line : state->recordingState().transcript.value())
            texts.append(line.text());
        return texts;
    }

    ManualClock clock;
    std::shared_ptr<ScriptedTranscriber> engine = std::make_shared<ScriptedTranscriber>();
    std::shared_ptr<TranscriptionRouteLease> lease;
    QList<std::pair<QString, QVariantMap>> events;
    QList<AnalyticsEvent> analytics;
};

} // namespace velmora::test
