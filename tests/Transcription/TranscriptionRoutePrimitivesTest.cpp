/*
 * Exercises the small state holders behind switching a transcription route: a lease counting
 * chunks in flight, a barrier for numbered tickets, a buffer for audio and results taken early,
 * and a few one-way states. Each test builds its own objects, so nothing carries over between
 * them. The coroutine cases spawn a task, let it reach its wait with async::drainPostedWork, then
 * change the state and finish the task with runAsync.
 */
#include "Transcription/TranscriptionRoutePrimitives.h"

#include "Platform/Async.h"
#include "Transcription/TranscriptionService.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {
const QDateTime t0 = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
}

TEST(TranscriptionRouteLease, closeRunsTheCallbackOnceAfterTheLastChunk)
{
    TranscriptionRouteLease lease;
    // A finish with no chunk entered leaves the count at 0, so the three entries below still need
    // three finishes.
    lease.finish();
    EXPECT_EQ(lease.inFlight(), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(lease.tryEnter());
    int drained = 0, secondClose = 0;
    // The callback has to wait for the three chunks in flight and runs inside the third finish. A
    // second close does not replace it, and a closed lease admits no new chunk.
    lease.close([&] { ++drained; });
    lease.close([&] { ++secondClose; });
    EXPECT_FALSE(lease.tryEnter());
    lease.finish();
    lease.finish();
    EXPECT_EQ(drained, 0);
    lease.finish();
    EXPECT_EQ(drained, 1);
    lease.finish();
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(secondClose, 0);

    TranscriptionRouteLease idle;
    int now = 0;
    // With nothing in flight there is no finish to wait for, so close runs the callback before it
    // returns.
    idle.close([&] { ++now; });
    EXPECT_EQ(now, 1);
}

TEST(TranscriptionRouteLease, drainWaitersResumeInArrivalOrderAfterTheLastFinish)
{
    TranscriptionRouteLease lease;
    lease.tryEnter();
    lease.tryEnter();
    std::vector<int> order;
    auto waiter = [&](int id) {
        return async::spawn(TaskContext(), [&, id](TaskContext) -> QCoro::Task<void> {
            co_await lease.waitUntilDrained();
            order.push_back(id);
        });
    };
    auto first = waiter(1);
    auto second = waiter(2);
    // Lets both tasks reach their wait before the count changes; without it they could find the
    // lease already drained.
    async::drainPostedWork();
    lease.finish();
    async::drainPostedWork();
    EXPECT_TRUE(order.empty());
    // Finished from the capture thread; the waiters resume on theirs.
    std::thread([&] { lease.finish(); }).join();
    runAsync(first.wait());
    runAsync(second.wait());
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    runAsync(lease.waitUntilDrained()); // nothing in flight: at once
}

TEST(TranscriptionReplayBarrier, releasesTicketsStrictlyInOrder)
{
    TranscriptionReplayBarrier barrier(true);
    const quint64 one = barrier.registerTicket(), two = barrier.registerTicket(), three = barrier.registerTicket();
    EXPECT_EQ((std::vector<quint64> { one, two, three }), (std::vector<quint64> { 1, 2, 3 }));
    std::vector<quint64> ran;
    auto holder = [&](quint64 ticket) {
        return async::spawn(TaskContext(), [&, ticket](TaskContext) -> QCoro::Task<void> {
            co_await barrier.waitForTurn(ticket);
            ran.push_back(ticket);
        });
    };
    // Ticket 3 starts waiting before ticket 2, so the final order 2, 3 comes from the numbers, not
    // from arrival.
    auto t3 = holder(3);
    auto t2 = holder(2);
    async::drainPostedWork();
    EXPECT_TRUE(ran.empty());
    barrier.finish(5); // not its turn: nothing
    EXPECT_EQ(barrier.nextAllowed(), 1u);
    runAsync(barrier.waitForTurn(1)); // ticket 1 runs at once
    // This moves the turn to 2 alone. Having run does not pass the turn on: ticket 3 stays put
    // until finish(2).
    barrier.finish(1);
    async::drainPostedWork();
    EXPECT_EQ(ran, (std::vector<quint64> { 2 }));
    barrier.finish(2);
    runAsync(t3.wait());
    EXPECT_EQ(ran, (std::vector<quint64> { 2, 3 }));
}

TEST(TranscriptionReplayBarrier, closedBarrierHoldsTheFirstTicketUntilOpened)
{
    TranscriptionReplayBarrier barrier(false);
    const quint64 ticket = barrier.registerTicket();
    bool ran = false;
    auto task = async::spawn(TaskContext(), [&](TaskContext) -> QCoro::Task<void> {
        co_await barrier.waitForTurn(ticket);
        ran = true;
    });
    async::drainPostedWork();
    EXPECT_FALSE(ran);
    barrier.openAfterReplay();
    runAsync(task.wait());
    EXPECT_TRUE(ran);
    barrier.openAfterReplay(); // already open: nothing more
}

TEST(DeepgramPreReadyBuffer, boundsEachSourceAndResolvesOnce)
{
    DeepgramPreReadyBuffer buffer;
    using S = TranscriptSource;
    // Each source may hold 15 s. System audio reaches 6, then 12; c would make 18 and is left out,
    // while d makes exactly 15 and fits. The true returned for c means that the buffer is still
    // open, not that the chunk was kept.
    EXPECT_TRUE(buffer.capture("a", 6, S::system, t0.addSecs(6), 0));
    EXPECT_TRUE(buffer.capture("b", 6, S::system, t0.addSecs(12), 96000));
    EXPECT_TRUE(buffer.capture("c", 6, S::system, t0.addSecs(18), std::nullopt)); // 18 s: not kept
    EXPECT_TRUE(buffer.capture("d", 3, S::system, t0.addSecs(21), std::nullopt)); // 15 s: kept
    EXPECT_TRUE(buffer.capture("m", 6, S::mic, t0.addSecs(3), std::nullopt)); // its own 15 s
    EXPECT_EQ(
        buffer.stage({ u"hello"_s, S::system, 0, t0 }).kind, DeepgramPreReadyBuffer::ResultDisposition::Kind::buffered);

    // Capture times are +3 s for m, +6 for a, +12 for b and +21 for d, across both sources.
    // Draining also settles the buffer: staged text is not handed out later and new audio is
    // refused.
    const auto chunks = buffer.drainForRollback();
    QByteArray order;
    for (const auto &chunk : chunks)
        order += chunk.wav;
    EXPECT_EQ(order, QByteArray("mabd")); // by capture time
    EXPECT_TRUE(buffer.commitSuccessful().isEmpty());
    EXPECT_FALSE(buffer.capture("e", 1, S::system, t0, std::nullopt));
    EXPECT_EQ(buffer.stage({ u"late"_s, S::system, std::nullopt, t0 }).kind,
        DeepgramPreReadyBuffer::ResultDisposition::Kind::discard);

    DeepgramPreReadyBuffer committed;
    committed.stage({ u"one"_s, S::mic, std::nullopt, t0 });
    committed.stage({ u"two"_s, S::mic, std::nullopt, t0 });
    // Commit hands out staged results in the order they came; from then on stage returns each
    // result at once for delivery.
    const auto results = committed.commitSuccessful();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[1].text, u"two"_s);
    EXPECT_TRUE(committed.drainForRollback().isEmpty());
    const auto after = committed.stage({ u"three"_s, S::mic, std::nullopt, t0 });
    EXPECT_EQ(after.kind, DeepgramPreReadyBuffer::ResultDisposition::Kind::deliver);
    EXPECT_EQ(after.result->text, u"three"_s);
}

TEST(DeepgramHandoffState, exactlyTheCompletingCallTurnsItHealthy)
{
    using T = DeepgramHandoffState::Track;
    using D = DeepgramHandoffState::FailureDisposition;
    DeepgramHandoffState state;
    // Healthy needs three marks: both tracks ready and the routes cut over. Only the call
    // supplying the last one returns true, so its caller can act on the change exactly once.
    EXPECT_FALSE(state.markReady(T::system));
    EXPECT_FALSE(state.markRoutesCutOver());
    EXPECT_FALSE(state.markReady(T::system)); // the same track twice changes nothing
    EXPECT_TRUE(state.markReady(T::microphone));
    EXPECT_FALSE(state.markReady(T::microphone));
    EXPECT_EQ(state.claimRollback(), D::healthyStream);

    DeepgramHandoffState failed;
    // The first claim settles the state, so the three marks that follow can no longer make it
    // healthy.
    EXPECT_EQ(failed.claimRollback(), D::claimedRollback);
    EXPECT_EQ(failed.claimRollback(), D::rollbackAlreadyClaimed);
    failed.markReady(T::system);
    failed.markRoutesCutOver();
    EXPECT_FALSE(failed.markReady(T::microphone));
    EXPECT_EQ(failed.resolution(), DeepgramHandoffState::Resolution::rollbackClaimed);
}

TEST(RecordingGenerationToken, retiredResultsAreStampedNoLaterThanTheRetirement)
{
    RecordingGenerationToken token(4, t0);
    EXPECT_EQ(token.timestampForStreamingResult(t0.addSecs(9)), t0.addSecs(9));
    token.retireStreamingResults(t0.addSecs(10));
    token.retireStreamingResults(t0.addSecs(30)); // the first call wins
    // Retirement at +10 s is a ceiling: +12 is pulled back to +10, while +9 is earlier and stays.
    EXPECT_EQ(token.timestampForStreamingResult(t0.addSecs(12)), t0.addSecs(10));
    EXPECT_EQ(token.timestampForStreamingResult(t0.addSecs(9)), t0.addSecs(9));
    token.setGeneration(7);
    EXPECT_EQ(token.generation(), 7);
}

TEST(LiveStreamDegradeState, keepsTheFirstFallback)
{
    struct Engine final : TranscriptionService
    {
        using TranscriptionService::transcribe;
        QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    };
    LiveStreamDegradeState state;
    auto first = std::make_shared<Engine>();
    state.keepIfEmpty(first);
    state.keepIfEmpty(std::make_shared<Engine>());
    EXPECT_EQ(state.transcriber(), first);
}

} // namespace VELMORA_UNITY_ID
