/*
 * Keeps the counters, tickets and one-way states that decide whether route work may start, must
 * wait or is dropped. The lease and barrier waits test their condition under the lock, then test
 * it again while registering the continuation, so a change between the two is not missed. Whatever
 * releases a waiter or callback first moves it out under the lock and runs it after unlocking,
 * because resumed code may call back into the same object and the mutex is not recursive. The
 * buffer and the hand-off state leave pending once, and later calls only see the settled outcome.
 */
#include "Transcription/TranscriptionRoutePrimitives.h"

#include "Transcription/TranscriptionService.h"

#include <algorithm>

namespace velmora {

namespace {
// A waiter whose object went away resumes normally rather than hang.
ContinuationOptions<void> waiterOptions(const char *name)
{
    ContinuationOptions<void> options;
    options.name = name;
    options.fallback = std::monostate {};
    return options;
}
} // namespace

RecordingGenerationToken::RecordingGenerationToken(int generation, QDateTime routeStartedAt)
    : m_generation(generation)
    , m_routeStartedAt(std::move(routeStartedAt))
{ }

int RecordingGenerationToken::generation() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

void RecordingGenerationToken::setGeneration(int generation)
{
    std::lock_guard lock(m_lock);
    m_generation = generation;
}

void RecordingGenerationToken::abandon()
{
    std::lock_guard lock(m_lock);
    m_generation = abandonedGeneration;
}

std::optional<QDateTime> RecordingGenerationToken::streamingRetiredAt() const
{
    std::lock_guard lock(m_lock);
    return m_streamingRetiredAt;
}

void RecordingGenerationToken::retireStreamingResults(const QDateTime &at)
{
    std::lock_guard lock(m_lock);
    if (!m_streamingRetiredAt)
        m_streamingRetiredAt = at;
}

QDateTime RecordingGenerationToken::timestampForStreamingResult(const QDateTime &arrivedAt) const
{
    std::lock_guard lock(m_lock);
    if (!m_streamingRetiredAt)
        return arrivedAt;
    // With retirement at 10:00:05, a result arriving at 10:00:07 is stamped 10:00:05, while one
    // that arrived at 10:00:03 keeps its own time.
    return std::min(arrivedAt, *m_streamingRetiredAt);
}

// The test and the count share one lock, so a chunk is either counted before close() or refused. A
// caller that gets false must not call finish(), which would take away another chunk's count.
bool TranscriptionRouteLease::tryEnter()
{
    std::lock_guard lock(m_lock);
    if (!m_accepting)
        return false;
    ++m_inFlight;
    return true;
}

void TranscriptionRouteLease::finish()
{
    std::function<void()> drained;
    QList<CheckedContinuation<void>> waiters;
    {
        std::lock_guard lock(m_lock);
        // The clamp keeps a surplus finish() from driving the count negative, which would hide a
        // later chunk from the drain test.
        m_inFlight = std::max(0, m_inFlight - 1);
        if (m_inFlight > 0)
            return;
        waiters.swap(m_drainWaiters);
        // Waiters go whenever the count reaches zero, but the callback also needs the lease
        // closed. Swapping it out leaves the member empty, so it cannot run twice.
        if (!m_accepting)
            std::swap(drained, m_onDrained);
    }
    if (drained)
        drained();
    for (const auto &waiter : std::as_const(waiters))
        waiter.resume();
}

void TranscriptionRouteLease::close(std::function<void()> onDrained)
{
    std::function<void()> now;
    {
        std::lock_guard lock(m_lock);
        if (!m_accepting)
            return;
        m_accepting = false;
        // With admission off the count can only fall, so either this call or the last finish()
        // runs the callback, not both. With two chunks in flight, the second finish() does.
        if (m_inFlight > 0)
            m_onDrained = std::move(onDrained);
        else
            now = std::move(onDrained);
    }
    if (now)
        now();
}

// Waiting does not stop admission: on an open lease new chunks may enter by the time the waiter
// resumes. Close first when the drain has to be final.
QCoro::Task<void> TranscriptionRouteLease::waitUntilDrained()
{
    {
        std::lock_guard lock(m_lock);
        if (m_inFlight == 0)
            co_return;
    }
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) {
            bool resumeNow = false;
            {
                std::lock_guard lock(m_lock);
                if (m_inFlight == 0)
                    resumeNow = true; // drained between the check and the suspension
                else
                    m_drainWaiters.append(continuation);
            }
            if (resumeNow)
                continuation.resume();
        },
        waiterOptions("route.drained"));
}

bool TranscriptionRouteLease::isAccepting() const
{
    std::lock_guard lock(m_lock);
    return m_accepting;
}

int TranscriptionRouteLease::inFlight() const
{
    std::lock_guard lock(m_lock);
    return m_inFlight;
}

TranscriptionReplayBarrier::TranscriptionReplayBarrier(bool open)
    : m_isOpen(open)
{ }

// Tickets start at 1 and follow the order of registration. Each one must be finished in its turn,
// even when its chunk failed, or all later tickets keep waiting.
quint64 TranscriptionReplayBarrier::registerTicket()
{
    std::lock_guard lock(m_lock);
    return m_nextRegistration++;
}

QCoro::Task<void> TranscriptionReplayBarrier::waitForTurn(quint64 ticket)
{
    {
        std::lock_guard lock(m_lock);
        if (m_isOpen && ticket == m_nextAllowed)
            co_return;
    }
    co_await withCheckedContinuation<void>(
        [this, ticket](CheckedContinuation<void> continuation) {
            bool resumeNow = false;
            {
                std::lock_guard lock(m_lock);
                if (m_isOpen && ticket == m_nextAllowed)
                    resumeNow = true;
                else
                    m_waiters.insert_or_assign(ticket, continuation);
            }
            if (resumeNow)
                continuation.resume();
        },
        waiterOptions("route.turn"));
}

void TranscriptionReplayBarrier::finish(quint64 ticket)
{
    std::optional<CheckedContinuation<void>> next;
    {
        std::lock_guard lock(m_lock);
        // A finish out of turn is ignored and not remembered, so call it only once the ticket's
        // turn has come. With 2 allowed, finish(3) changes nothing and 3 still needs its own
        // finish later.
        if (ticket != m_nextAllowed)
            return;
        m_nextAllowed = ticket + 1;
        // While closed the turn still advances, but the waiter stays stored until
        // openAfterReplay() looks it up. A next ticket that is not waiting yet passes the first
        // check in waitForTurn().
        if (m_isOpen) {
            if (auto it = m_waiters.find(m_nextAllowed); it != m_waiters.end()) {
                next = it->second;
                m_waiters.erase(it);
            }
        }
    }
    if (next)
        next->resume();
}

void TranscriptionReplayBarrier::openAfterReplay()
{
    std::optional<CheckedContinuation<void>> next;
    {
        std::lock_guard lock(m_lock);
        m_isOpen = true;
        // Opening wakes at most the one waiter whose turn it is; the others follow one by one
        // through finish().
        if (auto it = m_waiters.find(m_nextAllowed); it != m_waiters.end()) {
            next = it->second;
            m_waiters.erase(it);
        }
    }
    if (next)
        next->resume();
}

bool TranscriptionReplayBarrier::isOpen() const
{
    std::lock_guard lock(m_lock);
    return m_isOpen;
}

quint64 TranscriptionReplayBarrier::nextAllowed() const
{
    std::lock_guard lock(m_lock);
    return m_nextAllowed;
}

bool DeepgramPreReadyBuffer::capture(
    QByteArray wav, double duration, TranscriptSource source, QDateTime capturedAt, std::optional<qint64> startSample)
{
    std::lock_guard lock(m_lock);
    if (m_phase != Phase::pending)
        return false;
    const double total = m_secondsBySource.value(source.value, 0) + duration;
    // Chunks are kept whole or not at all, and a rejected one does not use up the allowance. With
    // 14 s held, a 2 s chunk is dropped, yet a following 1 s chunk still fits at exactly 15.
    if (total <= secondsPerSource) {
        m_secondsBySource.insert(source.value, total);
        m_chunks.append({ std::move(wav), duration, source, std::move(capturedAt), startSample });
    }
    return true;
}

DeepgramPreReadyBuffer::ResultDisposition DeepgramPreReadyBuffer::stage(Result result)
{
    std::lock_guard lock(m_lock);
    switch (m_phase) {
    case Phase::pending:
        m_results.append(std::move(result));
        return { ResultDisposition::Kind::buffered, std::nullopt };
    case Phase::healthy:
        return { ResultDisposition::Kind::deliver, std::move(result) };
    // The buffered audio has been handed back for rollback, so a late stream result is dropped
    // rather than added beside it.
    case Phase::rollback:
        break;
    }
    return { ResultDisposition::Kind::discard, std::nullopt };
}

QList<DeepgramPreReadyBuffer::Result> DeepgramPreReadyBuffer::commitSuccessful()
{
    std::lock_guard lock(m_lock);
    if (m_phase != Phase::pending)
        return {};
    // Changing the phase and taking the results under one lock means a concurrent stage() either
    // lands in the returned list or is told to deliver. The list holds the earlier results, so
    // pass it on first to keep the order.
    m_phase = Phase::healthy;
    m_chunks.clear();
    m_secondsBySource.clear();
    QList<Result> results;
    results.swap(m_results);
    return results;
}

QList<DeepgramPreReadyBuffer::Chunk> DeepgramPreReadyBuffer::drainForRollback()
{
    std::lock_guard lock(m_lock);
    if (m_phase != Phase::pending)
        return {};
    m_phase = Phase::rollback;
    m_results.clear();
    m_secondsBySource.clear();
    QList<Chunk> chunks;
    chunks.swap(m_chunks);
    // Chunks were appended in the order capture() was called, which can differ from capture time
    // when two sources interleave.
    std::stable_sort(
        chunks.begin(), chunks.end(), [](const Chunk &a, const Chunk &b) { return a.capturedAt < b.capturedAt; });
    return chunks;
}

DeepgramPreReadyBuffer::Phase DeepgramPreReadyBuffer::phase() const
{
    std::lock_guard lock(m_lock);
    return m_phase;
}

// The caller must hold m_lock. The three signals may come in any order, and the set keeps a
// repeated track from counting twice: system ready, routes cut over, then microphone ready
// completes on the third call. A claimed rollback blocks completion for good.
bool DeepgramHandoffState::completesLocked()
{
    if (m_resolution == Resolution::pending && m_routesCutOver && m_readyTracks.size() == 2) {
        m_resolution = Resolution::healthy;
        return true;
    }
    return false;
}

bool DeepgramHandoffState::markReady(Track track)
{
    std::lock_guard lock(m_lock);
    m_readyTracks.insert(int(track));
    return completesLocked();
}

bool DeepgramHandoffState::markRoutesCutOver()
{
    std::lock_guard lock(m_lock);
    m_routesCutOver = true;
    return completesLocked();
}

// When several failures race, only the first gets claimedRollback and so owns the rollback. Once
// the hand-off is healthy, a failure leaves the resolution as it is.
DeepgramHandoffState::FailureDisposition DeepgramHandoffState::claimRollback()
{
    std::lock_guard lock(m_lock);
    switch (m_resolution) {
    case Resolution::pending:
        m_resolution = Resolution::rollbackClaimed;
        return FailureDisposition::claimedRollback;
    case Resolution::rollbackClaimed:
        return FailureDisposition::rollbackAlreadyClaimed;
    case Resolution::healthy:
        break;
    }
    return FailureDisposition::healthyStream;
}

DeepgramHandoffState::Resolution DeepgramHandoffState::resolution() const
{
    std::lock_guard lock(m_lock);
    return m_resolution;
}

std::shared_ptr<TranscriptionService> LiveStreamDegradeState::transcriber() const
{
    std::lock_guard lock(m_lock);
    return m_transcriber;
}

// A later argument is dropped, so read transcriber() afterwards to get the one in use.
void LiveStreamDegradeState::keepIfEmpty(std::shared_ptr<TranscriptionService> transcriber)
{
    std::lock_guard lock(m_lock);
    if (!m_transcriber)
        m_transcriber = std::move(transcriber);
}

} // namespace velmora
