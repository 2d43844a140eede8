// The far-side sample buffer: continuity, the 30 s cap, pump ownership and the one preparation
// phase, and a drain that hands storage back instead of allocating.
#include "Transcription/RussianAudioBuffer.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

// Fills the whole block with one value, so reading a single element is enough to tell which block
// a batch came from.
std::vector<qint16> block(qsizetype length, qint16 value = 1)
{
    return std::vector<qint16>(size_t(length), value);
}

TEST(RussianAudioBuffer, continuityAndTheCapFollowTheTracksSampleClock)
{
    struct Append
    {
        qsizetype length;
        std::optional<qint64> start;
    };
    // The expected next start is the last start plus its length. After 0+800 and 800+800 it is
    // 1,600, so a block at 2,000 is kept but flagged. The cap is inclusive: 479,000 + 1,000 =
    // 480,000 stays, while 1,001 more drops the new block together with the old ones and counts as
    // a break.
    const struct
    {
        const char *name;
        std::vector<Append> appends;
        qsizetype buffered;
        std::optional<qint64> firstSample;
        bool discontinuous;
    } cases[] = {
        { "consecutive blocks", { { 800, 0 }, { 800, 800 } }, 1600, 0, false },
        { "a block that skips ahead", { { 800, 0 }, { 800, 800 }, { 800, 2000 } }, 2400, 0, true },
        { "a block without a start keeps the expectation", { { 800, 0 }, { 800, std::nullopt }, { 800, 800 } }, 2400, 0,
            false },
        { "filled to exactly 30 s", { { 479'000, 0 }, { 1'000, 479'000 } }, 480'000, 0, false },
        { "one sample over empties the buffer", { { 479'000, 0 }, { 1'001, 479'000 } }, 0, std::nullopt, true },
        { "after an overflow the next block sets the first sample",
            { { 479'000, 0 }, { 1'001, 479'000 }, { 10, 480'001 } }, 10, 480'001, true },
        { "an empty block changes nothing", { { 800, 0 }, { 0, 5'000 }, { 800, 800 } }, 1600, 0, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, because the break flag outlives a drain and would leak into
        // the next row.
        RussianAudioBuffer buffer;
        for (const Append &append : c.appends)
            buffer.append(block(append.length), append.start);
        EXPECT_EQ(buffer.bufferedCount(), c.buffered);
        RussianAudioBuffer::Batch batch = RussianAudioBuffer::makeBatch();
        buffer.drain(batch);
        EXPECT_EQ(qsizetype(batch.samples.size()), c.buffered);
        EXPECT_EQ(batch.startSample, c.firstSample);
        EXPECT_EQ(batch.discontinuous, c.discontinuous);
        // A break stays visible in every later batch until preparation ends.
        buffer.drain(batch);
        // The batch still held the samples of the first drain, so this shows that a drain replaces
        // its contents and its start instead of adding to them.
        EXPECT_TRUE(batch.samples.empty());
        EXPECT_FALSE(batch.startSample);
        EXPECT_EQ(batch.discontinuous, c.discontinuous);
    }
}

TEST(RussianAudioBuffer, drainSwapsStorageSoNeitherSideAllocates)
{
    RussianAudioBuffer buffer;
    RussianAudioBuffer::Batch batch = RussianAudioBuffer::makeBatch();
    // Vector addresses identify the two storages: the drains below must exchange them, and a
    // reallocation would show up as an unknown pointer.
    const qint16 *first = batch.samples.data();
    buffer.append(block(8'000, 7), 0);
    buffer.drain(batch);
    const qint16 *second = batch.samples.data();
    EXPECT_NE(first, second);
    EXPECT_EQ(batch.samples.at(7'999), 7);
    // The batch's old storage went to the buffer, full-sized: a whole 30 s fits without growing.
    buffer.append(block(RussianAudioBuffer::maximumSamples, 3), 8'000);
    buffer.drain(batch);
    // Seeing the first address again after 480,000 samples proves that the append did not outgrow
    // the storage handed over by the first drain.
    EXPECT_EQ(batch.samples.data(), first);
    EXPECT_EQ(batch.samples.size(), size_t(RussianAudioBuffer::maximumSamples));
    // Even a drain with nothing buffered swaps, so the pointers keep alternating.
    buffer.drain(batch);
    EXPECT_EQ(batch.samples.data(), second);
}

TEST(RussianAudioBuffer, preparationEndsOnceAndClosingKeepsOrDropsWhatIsBuffered)
{
    RussianAudioBuffer buffer;
    buffer.append(block(800), 0);
    buffer.append(block(800), 5'000); // a break during preparation
    EXPECT_TRUE(buffer.canPrepare());
    // True goes just to the call that ends the phase. It also empties the buffer and forgets both
    // the break and the expected start of 5,800, which is why 90,000 is no break below.
    EXPECT_TRUE(buffer.discardPreparationAudio());
    EXPECT_FALSE(buffer.discardPreparationAudio());
    EXPECT_FALSE(buffer.canPrepare());
    EXPECT_EQ(buffer.bufferedCount(), 0);
    buffer.append(block(800), 90'000); // the continuity state starts afresh
    buffer.append(block(800), 90'800);
    RussianAudioBuffer::Batch batch = RussianAudioBuffer::makeBatch();
    buffer.drain(batch);
    EXPECT_EQ(batch.startSample, 90'000);
    EXPECT_FALSE(batch.discontinuous);

    RussianAudioBuffer stopping;
    stopping.append(block(800), 0);
    // Later appends are ignored but what was buffered stays drainable: 800 samples come out, not
    // 1,600. It also ends preparation, so the discard below has nothing to end.
    stopping.stopAccepting();
    stopping.append(block(800), 800);
    stopping.drain(batch);
    EXPECT_EQ(batch.samples.size(), 800u);
    EXPECT_FALSE(stopping.discardPreparationAudio());

    RussianAudioBuffer closing;
    closing.append(block(800), 0);
    // Unlike stopAccepting, closing throws the buffered samples away too.
    closing.close();
    closing.drain(batch);
    EXPECT_TRUE(batch.samples.empty());
    EXPECT_FALSE(closing.canPrepare());
}

TEST(RussianAudioBuffer, onePumpOwnsTheBufferAndIdleWaitersAllResumeWhenItEnds)
{
    RussianAudioBuffer buffer;
    buffer.append(block(7'999), 0);
    EXPECT_FALSE(buffer.startProcessingIfReady(8'000));
    buffer.append(block(1), 7'999);
    EXPECT_TRUE(buffer.startProcessingIfReady(8'000));
    // Refused although 8,000 samples are ready, because the first caller owns the buffer until
    // endProcessingIfIdle returns true.
    EXPECT_FALSE(buffer.startProcessingIfReady(8'000));

    int resumed = 0;
    std::vector<TaskHandle<void>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(async::spawn(TaskContext(), [&buffer, &resumed](TaskContext context) -> QCoro::Task<void> {
            co_await buffer.waitUntilIdle(context);
            ++resumed;
        }));
    // Lets the spawned tasks run up to their wait, so a count of 0 means that they are suspended
    // and not merely unstarted.
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(resumed, 0);
    EXPECT_FALSE(buffer.endProcessingIfIdle(8'000)); // still 8,000 buffered: the pump drains again
    RussianAudioBuffer::Batch batch = RussianAudioBuffer::makeBatch();
    buffer.drain(batch);
    // With 0 samples left, below the 8,000 threshold, the pump gives up ownership and that
    // releases the waiters.
    EXPECT_TRUE(buffer.endProcessingIfIdle(8'000));
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(resumed, 3);
    runAsync(buffer.waitUntilIdle(TaskContext())); // no pump: at once
}

TEST(RussianAudioBuffer, theCaptureThreadAppendsWhileTheOwnerDrains)
{
    RussianAudioBuffer buffer;
    // 2,000 blocks of 160 are 320,000 samples, below the 480,000 cap, so even an owner that is
    // never scheduled cannot cause an overflow and a false break.
    constexpr qint64 blocks = 2'000;
    constexpr qsizetype blockLength = 160; // 10 ms
    std::thread capture([&buffer] {
        const std::vector<qint16> samples = block(blockLength);
        for (qint64 i = 0; i < blocks; ++i)
            buffer.append(samples, i * blockLength);
    });
    RussianAudioBuffer::Batch batch = RussianAudioBuffer::makeBatch();
    qint64 drained = 0;
    std::optional<qint64> expectedStart = 0;
    while (drained < blocks * blockLength) {
        buffer.drain(batch);
        if (!batch.samples.empty()) {
            // Batch sizes depend on timing, but the track starts at 0 without gaps, so a batch
            // must start exactly at the number of samples drained before it.
            EXPECT_EQ(batch.startSample, expectedStart);
            drained += qint64(batch.samples.size());
            expectedStart = drained;
        }
    }
    // Joined before the last drain, so no append can still arrive and the empty batch is
    // conclusive.
    capture.join();
    buffer.drain(batch);
    EXPECT_TRUE(batch.samples.empty());
    EXPECT_FALSE(batch.discontinuous);
}

} // namespace VELMORA_UNITY_ID
