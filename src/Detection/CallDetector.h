#pragma once

#include "Detection/CallAudioActivity.h"
#include "Platform/Async/Task.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Sleeper;
class TaskContext;
class UserDefaults;

// Notices a call that has started: every 2 s it samples which apps capture and play audio,
// and reports a communication app (or a browser showing a meeting window) once, by a short label
// such as "Zoom" or "Google Meet", after it has captured and played at the same time for 2 s.
// Main thread only.
//
// The sound server and the window system are asked asynchronously, so the readers are
// coroutines here; a scan takes its sample time before the audio read and its "now" after it.
class CallDetector final : public QObject
{
    Q_OBJECT

public:
    struct CallWindow
    {
        QString title;
        std::optional<QString> ownerBundleID;

        bool operator==(const CallWindow &) const = default;
    };

    struct CommAppCandidate
    {
        QString bundleID;
        std::optional<QString> localizedName;
        bool isActive = false; // the app is frontmost

        bool operator==(const CommAppCandidate &) const = default;
    };

    // None: no sample.
    using AudioReader = std::function<QCoro::Task<std::optional<QList<CallAudioActivity>>>(TaskContext)>;
    // None: the read failed.
    using WindowReader = std::function<QCoro::Task<std::optional<QList<CallWindow>>>(TaskContext)>;
    using ClockReader = std::function<QDateTime()>;
    using SuppressionCheck = std::function<bool()>;

    // An empty function takes the default: the sound server's streams, the installed window list,
    // the system clock, and "ignore media apps" (read from `defaults`) with a media player running;
    // the system sleeper.
    explicit CallDetector(UserDefaults &defaults, AudioReader audioReader = {}, WindowReader windowReader = {},
        ClockReader clock = {}, SuppressionCheck suppressionCheck = {}, Sleeper *sleeper = nullptr,
        QObject *parent = nullptr);
    ~CallDetector() override;
    Q_DISABLE_COPY_MOVE(CallDetector)

    // Receives the label of a newly detected call.
    std::function<void(const QString &label)> onCallDetected;

    void start();
    // Ends the loop and any window read and forgets everything.
    void stop();
    bool isRunning() const { return m_scanTask.isValid(); }

    // One cycle of the loop.
    QCoro::Task<void> scan(TaskContext context);
    // The debounce state machine for one sample.
    void observe(const std::optional<QList<CallAudioActivity>> &activity, const QList<CallWindow> &windows,
        bool suppressed, const std::optional<QDateTime> &sampledAt, const QDateTime &now);

    // The communication app in a call right now, and its display label.
    static QCoro::Task<std::optional<CommAppCandidate>> currentCommAppCandidate(TaskContext context);
    static QCoro::Task<std::optional<QString>> currentCommAppLabel(TaskContext context);
    static QList<CommAppCandidate> acousticCandidate(
        const QList<CommAppCandidate> &candidates, const QList<CallAudioActivity> &activity);
    static std::optional<CommAppCandidate> rankedCommApp(const QList<CommAppCandidate> &candidates);
    static std::optional<QString> label(const CommAppCandidate &candidate);

    static const QStringList &meetingApps();
    static const QStringList &commApps();
    static const QStringList &mediaApps();
    static const QStringList &browserApps();
    static const QStringList &meetingListingApps();
    static std::optional<QString> canonicalLabel(const QString &bundleID);
    // The label of the first title pattern that `title` contains.
    static std::optional<QString> meetingTitleLabel(const QString &title);

private:
    struct Observation
    {
        std::optional<QDateTime> firstDuplexAt;
        std::optional<QDateTime> idleSince;
        QDateTime lastSampleAt;
        bool notified = false;
    };

    void refreshWindows(const QDateTime &now);
    static bool isMeetingWindow(const CallWindow &window, const QString &key);
    static QCoro::Task<std::optional<QList<CallWindow>>> readWindows(TaskContext context);
    static bool isMediaAppRunning();

    TaskHandle<void> m_scanTask;
    TaskHandle<void> m_windowTask;
    QList<CallWindow> m_cachedWindows;
    std::optional<QDateTime> m_windowsReadAt;
    std::optional<QDateTime> m_windowRefreshAttempt;
    AudioReader m_audioReader;
    WindowReader m_windowReader;
    ClockReader m_clock;
    SuppressionCheck m_suppressionCheck;
    Sleeper &m_sleeper;
    QHash<QString, Observation> m_observations;
    quint64 m_stops = 0; // tells observe() that a callback stopped the detector
};

} // namespace velmora
