#pragma once

// The small lock-guarded objects a transcription route is made of. Work captures them when it
// starts and consults them when it finishes, so a route can be switched while audio is in flight
// without losing, repeating or reordering any of it. Every operation holds the object's own lock
// for its body; callbacks and resumed waiters run after the lock is released. The waits ignore
// cancellation: a waiter resumes only when what it waits for happens.

#include "Models/TranscriptEntry.h"
#include "Platform/Async/Continuation.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class TranscriptionService;

// The generation a route serves, when it began, and when its cloud results were retired.
class RecordingGenerationToken final
{
public:
    RecordingGenerationToken(int generation, QDateTime routeStartedAt);

    // A generation no chunk route is ever given: the store's generations start at 0 and only rise.
    static constexpr int abandonedGeneration = -1;

    int generation() const;
    void setGeneration(int generation);
    // Retires the token for good: its late results never match the store's generation again.
    // Moving it to "a later generation" instead would let a later route change make that value
    // current again, and the abandoned stream's results would enter the next route's transcript.
    void abandon();
    const QDateTime &routeStartedAt() const { return m_routeStartedAt; }
    std::optional<QDateTime> streamingRetiredAt() const;

    // The first call wins.
    void retireStreamingResults(const QDateTime &at);
    // The arrival time, or the retirement time when that is earlier.
    QDateTime timestampForStreamingResult(const QDateTime &arrivedAt) const;

private:
    mutable std::mutex m_lock;
    int m_generation;
    const QDateTime m_routeStartedAt;
    std::optional<QDateTime> m_streamingRetiredAt;
};

// Whether a route still takes chunks, how many are in flight, and who waits for them.
class TranscriptionRouteLease final
{
public:
    bool tryEnter();
    // Every admitted chunk finishes exactly once, whatever became of it.
    void finish();
    // Stops admitting; `onDrained` runs once the last chunk in flight finishes (at once when none
    // is). A second close does nothing.
    void close(std::function<void()> onDrained);
    QCoro::Task<void> waitUntilDrained();

    bool isAccepting() const;
    int inFlight() const;

private:
    mutable std::mutex m_lock;
    bool m_accepting = true;
    int m_inFlight = 0;
    std::function<void()> m_onDrained;
    QList<CheckedContinuation<void>> m_drainWaiters;
};

// Releases the chunks of one handler strictly in ticket order; created closed when replayed audio
// must go first.
class TranscriptionReplayBarrier final
{
public:
    explicit TranscriptionReplayBarrier(bool open);

    quint64 registerTicket(); // register() in the route's terms
    QCoro::Task<void> waitForTurn(quint64 ticket);
    void finish(quint64 ticket);
    void openAfterReplay();

    bool isOpen() const;
    quint64 nextAllowed() const;

private:
    mutable std::mutex m_lock;
    quint64 m_nextRegistration = 1;
    quint64 m_nextAllowed = 1;
    bool m_isOpen;
    std::map<quint64, CheckedContinuation<void>> m_waiters;
};

// The audio (up to 15 s per source) and stream results kept while the cloud stream connects;
// committed or rolled back exactly once.
class DeepgramPreReadyBuffer final
{
public:
    enum class Phase {
        pending,
        healthy,
        rollback,
    };
    struct Chunk
    {
        QByteArray wav;
        double duration = 0;
        TranscriptSource source = TranscriptSource::system;
        QDateTime capturedAt;
        std::optional<qint64> startSample;
    };
    struct Result
    {
        QString text;
        TranscriptSource source = TranscriptSource::system;
        std::optional<int> speakerIndex;
        QDateTime receivedAt;
        bool operator==(const Result &) const = default;
    };
    struct ResultDisposition
    {
        enum class Kind {
            deliver,
            buffered,
            discard,
        };
        Kind kind = Kind::discard;
        std::optional<Result> result; // for deliver
    };

    static constexpr double secondsPerSource = 15;

    // True while pending (even when the chunk is over the bound and not kept).
    bool capture(QByteArray wav, double duration, TranscriptSource source, QDateTime capturedAt,
        std::optional<qint64> startSample);
    ResultDisposition stage(Result result);
    QList<Result> commitSuccessful();
    // The buffered chunks by capture time (stable).
    QList<Chunk> drainForRollback();
    Phase phase() const;

private:
    mutable std::mutex m_lock;
    Phase m_phase = Phase::pending;
    QList<Chunk> m_chunks;
    QList<Result> m_results;
    QHash<TranscriptSource::Value, double> m_secondsBySource;
};

// Whether a hand-off to the cloud stream became healthy or was claimed for rollback.
class DeepgramHandoffState final
{
public:
    enum class Track {
        system,
        microphone,
    };
    enum class Resolution {
        pending,
        healthy,
        rollbackClaimed,
    };
    enum class FailureDisposition {
        claimedRollback,
        rollbackAlreadyClaimed,
        healthyStream,
    };

    // True for exactly the call that completes both tracks ready and the routes cut over.
    bool markReady(Track track);
    bool markRoutesCutOver();
    FailureDisposition claimRollback();
    Resolution resolution() const;

private:
    bool completesLocked();

    mutable std::mutex m_lock;
    QSet<int> m_readyTracks;
    bool m_routesCutOver = false;
    Resolution m_resolution = Resolution::pending;
};

// The one on-device transcriber a degraded cloud stream falls back to.
class LiveStreamDegradeState final
{
public:
    std::shared_ptr<TranscriptionService> transcriber() const;
    // Keeps the first one; later degradations reuse it.
    void keepIfEmpty(std::shared_ptr<TranscriptionService> transcriber);

private:
    mutable std::mutex m_lock;
    std::shared_ptr<TranscriptionService> m_transcriber;
};

} // namespace velmora
