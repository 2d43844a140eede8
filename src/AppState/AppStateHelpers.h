#pragma once

// Small objects the app state store keeps beside its published state: the separately observable
// meter and clock, the capture thread's level gate, the streamed-answer buffer, the shared skill
// guidance worker and the slow-transcription notice.

#include "Platform/Async/LockGuarded.h"

#include <QObject>
#include <QProperty>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Sleeper;
class SerialExecutor;
class TaskContext;

// The input-level meter, observable on its own so that level changes redraw only the meters.
// Main thread only.
class AudioMeterState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged BINDABLE bindableLevel)

public:
    explicit AudioMeterState(QObject *parent = nullptr);

    double level() const { return m_level.value(); }
    QBindable<double> bindableLevel() { return QBindable<double>(&m_level); }

    // Smooths a raw level (clamped to 0…1; not a number counts as 0) into `level`: quick rise,
    // slow decay. Notifies every time, even when the level did not move.
    void update(double rawLevel);
    // Back to silence at once (a start that was undone).
    void reset() { m_level.setValue(0.0); }

Q_SIGNALS:
    void levelChanged();

private:
    Q_OBJECT_BINDABLE_PROPERTY(AudioMeterState, double, m_level, &AudioMeterState::levelChanged)
};

// The recording clock's elapsed whole seconds, observable on its own. Main thread only.
class RecordingClockState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged BINDABLE bindableElapsed)

public:
    explicit RecordingClockState(QObject *parent = nullptr);

    double elapsed() const { return m_elapsed.value(); }
    QBindable<double> bindableElapsed() { return QBindable<double>(&m_elapsed); }

    // The clock tick: writes the floor of the elapsed seconds (negative or not a number: 0), and
    // only when it differs, so observers hear at most once a second.
    void tick(double elapsedSeconds);
    // The reset for a new recording: writes 0 unless already 0.
    void reset();

Q_SIGNALS:
    void elapsedChanged();

private:
    Q_OBJECT_BINDABLE_PROPERTY(RecordingClockState, double, m_elapsed, &RecordingClockState::elapsedChanged)
};

// Rate limit the microphone capture callback consults on its audio thread before it computes a
// level and sends it to the main thread: at most one sample per `minimumInterval`.
class AudioLevelUpdateGate final
{
public:
    static constexpr double minimumInterval = 0.05;

    // Admits the sample at `uptimeSeconds` (system uptime) and remembers it, or rejects it when
    // the last admitted one is less than `minimumInterval` earlier. Thread-safe.
    bool admit(double uptimeSeconds);
    // The same with the current system uptime.
    bool admitNow();

private:
    LockGuarded<std::optional<double>> m_lastSampleAt;
};

// Collects the pieces of one streamed answer as they arrive off the main thread, so the store
// publishes them in batches. `complete` always ends with `pending`.
class AIStreamDeltaBuffer final
{
public:
    static constexpr std::chrono::milliseconds drainInterval { 80 };

    // Thread-safe. An empty delta is ignored.
    void append(const QString &delta);
    // Thread-safe. The text received since the last take; leaves it empty.
    QString takePending();
    // Thread-safe. All text of the answer, for the finishing code; the pending rest is dropped
    // without being published.
    QString finish();

    // The main-thread drain: every `drainInterval` publishes what is pending (when non-empty)
    // while `stillCurrent()` holds (the store exists and its answer generation is the one
    // captured at start). Ends when it no longer holds; a cancelled sleep ends it with
    // CancellationError.
    static QCoro::Task<void> drain(TaskContext context, Sleeper &sleeper, std::shared_ptr<AIStreamDeltaBuffer> buffer,
        std::function<bool()> stillCurrent, std::function<void(const QString &)> publish);

private:
    // The deltas as they came, joined once taken: a long answer's text is never copied under the
    // lock that the stream's thread and the main thread share.
    struct Text
    {
        QStringList pending;
        QStringList complete;
    };
    LockGuarded<Text> m_text;
};

// The one process-wide worker on which skill guidance is assembled off the main thread, one
// computation at a time across the app.
class BundledSkillGuidanceWorker final
{
public:
    // Created on first use, never released.
    static BundledSkillGuidanceWorker &shared();

    // Runs `compute` on the worker and returns to the caller's thread with its result; no
    // guidance when the calling task is cancelled before the work runs.
    // Seam: callers pass the skills router's guidance for the prompt id, query and pinned
    // language (`BundledSkillRouter.guidance`, resolved on the main thread beforehand).
    QCoro::Task<std::optional<QString>> guidance(TaskContext context, std::function<std::optional<QString>()> compute);

    SerialExecutor &executor() { return *m_executor; }

private:
    BundledSkillGuidanceWorker();
    std::unique_ptr<SerialExecutor> m_executor;
};

// Shown when on-device transcription cannot keep up, with the one remedy it offers.
struct TranscriptionPerformanceNotice
{
    // Nested: TranscriptionPerformanceNotice.Action, a case with an optional model-id payload.
    struct Action
    {
        enum Kind { useLighterLocalModel, none, useDeepgram, useAutomaticTranscriptionLanguage };

        Kind kind = none;
        QString modelID; // only for useLighterLocalModel

        static Action makeUseLighterLocalModel(const QString &modelID);
        static Action makeNone() { return Action { none, {} }; }
        static Action makeUseDeepgram() { return Action { useDeepgram, {} }; }
        static Action makeUseAutomaticTranscriptionLanguage()
        {
            return Action { useAutomaticTranscriptionLanguage, {} };
        }

        // Same case, and for useLighterLocalModel the same model id.
        friend bool operator==(const Action &a, const Action &b);
    };

    QString message;
    Action action;

    bool operator==(const TranscriptionPerformanceNotice &) const = default;
};

} // namespace velmora
