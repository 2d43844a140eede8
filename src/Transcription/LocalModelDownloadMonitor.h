#pragma once

#include "Platform/Async/ProgressPace.h"

#include <QDateTime>
#include <QObject>

#include <optional>

namespace velmora {

class Clock;

// The one record of the on-device model download in progress, for the onboarding and setup
// views. Main thread only: progress from elsewhere is forwarded here first.
//
// fractionChanged() announces only what a view shows changing: the step (downloading, checking,
// converting, idle), the whole percent, the time left and whether the bytes are known (the
// bytes themselves are read on hover). Within a step that is at most a few times a second, on the
// given clock; a new step, a step's 100% and the end are announced at once, each new step after
// the last state of the one before.
class LocalModelDownloadMonitor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalModelDownloadMonitor)

public:
    explicit LocalModelDownloadMonitor(QObject *parent = nullptr);
    explicit LocalModelDownloadMonitor(Clock &clock, QObject *parent = nullptr);
    static LocalModelDownloadMonitor &shared();

    enum class Step { idle, downloading, checking, converting };
    Step step() const;

    // Completed fraction 0 ... 1; none while no download runs.
    std::optional<double> fraction() const { return m_fraction; }
    // None also clears the byte counts: the download is over.
    void setFraction(std::optional<double> fraction);
    // The bytes on disk so far and the expected total; none until the download reports them.
    struct Bytes
    {
        qint64 received = 0;
        qint64 total = 0;
        friend bool operator==(const Bytes &, const Bytes &) = default;
    };
    std::optional<Bytes> bytes() const { return m_bytes; }
    // Ignored while no download runs (a late report after the end).
    void reportBytes(qint64 received, qint64 total);
    std::optional<QDateTime> startedAt() const { return m_startedAt; }
    void setStartedAt(std::optional<QDateTime> startedAt) { m_startedAt = std::move(startedAt); }

    // Sets the start on the first report and the fraction clamped to 0 ... 1. The time left is
    // estimated again whenever the whole percent changes, from 1% on.
    void report(double fraction, const QDateTime &now);
    // A downloaded file is being checked whole against its digest, with `received` bytes on disk:
    // the share is the bytes' and the status names the check, since no time left can be told.
    // The next download report ends it. Ignored while no download runs or once converting.
    void reportChecking(qint64 received);
    bool isChecking() const { return m_checking; }
    // The download is whole and being converted: the fraction is now the conversion's, and the
    // bytes are no longer shown. Ignored while no download runs.
    void reportConverting(double fraction);
    bool isConverting() const { return m_converting; }
    // "42% · about 3 min left" and the like (the last estimate, less the time since it), "Checking
    // the download…" while a file is checked, "Converting the model… 42%" after the download; none
    // when idle.
    std::optional<QString> status(const QDateTime &now) const;
    static QString statusLine(double fraction, std::optional<double> secondsLeft);

Q_SIGNALS:
    void fractionChanged();

private:
    // What a view shows of the download; announced when it changes.
    struct Shown
    {
        Step step = Step::idle;
        int percent = -1;
        QString timeLeft;
        bool bytesKnown = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };
    struct Estimate
    {
        int percent = -1;
        std::optional<double> secondsLeft;
        QDateTime at;
    };

    Shown shown() const;
    // Runs `change`, which leaves the download at `next`, and announces what it changed: a new
    // step at once, after the last state of the old one if that was held back.
    template<typename F> void update(Step next, F change);

    ProgressPace m_pace;
    Shown m_announced;
    std::optional<double> m_fraction;
    std::optional<Bytes> m_bytes;
    bool m_checking = false;
    bool m_converting = false;
    std::optional<QDateTime> m_startedAt;
    Estimate m_estimate;
};

} // namespace velmora
