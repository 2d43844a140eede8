#pragma once

#include "Models/Onboarding/CaptureProbe.h"
#include "Platform/Async/TaskContext.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct AnalyticsEvent;
class CaptureProbeSource;
class Sleeper;

// The capture check: both tracks listen for a few seconds while the meters follow their levels,
// then a verdict says which were heard, and one analytics event reports it. Nothing of what is
// heard is kept, written or passed on beyond the levels. Lives and runs on the main thread.
//
// The capture threads never touch the runner: each accumulates its levels under a lock and asks
// the main thread for at most one pass at a time, so the main thread's queue holds at most one
// job per track however small the capture's fragments are.
class CaptureProbeRunner final : public QObject
{
    Q_OBJECT

public:
    using Reporter = std::function<void(const AnalyticsEvent &event)>;
    // How long a source may take to start before it counts as failed to start.
    static constexpr std::chrono::milliseconds kStartTimeout { 5000 };

    // `sleeper` (the system one when null) times the listening and the start deadline.
    CaptureProbeRunner(std::shared_ptr<CaptureProbeSource> mic, std::shared_ptr<CaptureProbeSource> system,
        std::chrono::milliseconds duration, Reporter report, Sleeper *sleeper = nullptr, QObject *parent = nullptr);
    ~CaptureProbeRunner() override;
    Q_DISABLE_COPY_MOVE(CaptureProbeRunner)

    // One complete check; returns at once while one runs. Cancelling `context` ends the wait
    // early (or a start still pending): the sources are stopped and a verdict is still published
    // and reported. Run it under the owner's task scope, which ends it before the runner goes.
    QCoro::Task<void> run(TaskContext context);

    bool isRunning() const { return m_isRunning; }
    double micLevel() const { return m_micLevel; }
    double systemLevel() const { return m_systemLevel; }
    double micPeak() const { return m_micPeak; }
    double systemPeak() const { return m_systemPeak; }
    int micSignalBuffers() const { return m_micSignalBuffers; }
    std::optional<CaptureProbe::Verdict> verdict() const { return m_verdict; }
    // Why a source did not start in the last run: "system audio: …" before "microphone: …",
    // joined by " · ".
    std::optional<QString> startFailure() const { return m_startFailure; }
    // Level passes waiting on the main thread now (at most one per track).
    int queuedLevelPasses() const;

Q_SIGNALS:
    // The run started or finished (running, verdict, start failure).
    void stateChanged();
    // The meters moved: once per pass of the main thread, never per block.
    void levelsChanged();

private:
    struct Meter;
    enum class Track { mic, system };
    void drain(Track track);
    QCoro::Task<void> startSource(
        TaskContext context, CaptureProbeSource &source, Track track, QString prefix, QStringList &failures);

    std::shared_ptr<CaptureProbeSource> m_mic;
    std::shared_ptr<CaptureProbeSource> m_system;
    std::chrono::milliseconds m_duration;
    Reporter m_report;
    Sleeper &m_sleeper;
    std::shared_ptr<Meter> m_meter;
    quint64 m_runs = 0;

    bool m_isRunning = false;
    double m_micLevel = 0;
    double m_systemLevel = 0;
    double m_micPeak = 0;
    double m_systemPeak = 0;
    int m_micSignalBuffers = 0;
    std::optional<CaptureProbe::Verdict> m_verdict;
    std::optional<QString> m_startFailure;
};

} // namespace velmora
