// The capture check's runner over stand-in sources whose levels arrive from another thread, as a
// capture's do.
#include "Onboarding/CaptureProbeRunner.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Onboarding/CaptureProbeSource.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Audio/PulseConnection.h"
#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <coroutine>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using CaptureProbe::Verdict;

namespace {

// Keeps the handler and counts calls instead of capturing anything. A test must wait until start
// has stored a handler before it feeds. stop does not clear the handler, which lets a test deliver
// a late level after the run has ended.
class StandInSource final : public CaptureProbeSource
{
public:
    QCoro::Task<void> start(TaskContext context, LevelHandler onLevel) override
    {
        // The count and the handler are set before onStart is awaited, so a start that hangs or
        // throws has still been counted. A test can therefore wait on starts when started will
        // stay false.
        ++starts;
        handler = std::move(onLevel);
        if (onStart)
            co_await onStart(context);
        // Reached only when onStart is unset or returns normally; a throwing or hanging start
        // leaves the flag as begin() reset it.
        started = true;
    }
    QCoro::Task<void> stop(TaskContext) override
    {
        // Counted whether or not start succeeded, so the totals show that a source whose start
        // failed is stopped too.
        ++stops;
        co_return;
    }
    // Delivers the levels from a thread of its own, as a capture does.
    void feed(std::vector<double> levels)
    {
        // Capturing by reference is sound only because the thread is joined before feed returns.
        // The join also blocks the main thread, so whatever the handler queues for it piles up
        // until the test next turns the event loop.
        std::thread capture([&] {
            for (double level : levels)
                handler(level);
        });
        capture.join();
    }

    std::function<QCoro::Task<void>(TaskContext)> onStart;
    LevelHandler handler;
    int starts = 0;
    int stops = 0;
    bool started = false;
};

// A sleeper whose listening wait the test ends by hand, inline: the run then goes on to its stop
// before the main thread runs anything queued meanwhile. Other sleeps (the start deadline) only
// end by cancellation.
class HandSleeper final : public Sleeper
{
public:
    // Each call gets a gate of its own. Only a wait whose length differs from kStartTimeout is
    // remembered as the listening one, so a runner used with this sleeper needs a listening time
    // other than that timeout: the test takes 6 s against 5 s.
    QCoro::Task<void> sleep(TaskContext context, std::chrono::milliseconds duration) override
    {
        context.checkCancellation();
        auto gate = std::make_shared<Gate>();
        if (duration != CaptureProbeRunner::kStartTimeout)
            listening = gate;
        co_await Awaiter { gate, context, &m_receiver };
    }
    // The run has reached its listening wait.
    bool isListening() const { return listening && listening->handle; }
    // Resumes the listening wait on this very call.
    void endListening()
    {
        // Both the member and the handle are emptied before resuming, because the run continues
        // inside this call and must not be resumed a second time. The local pointer keeps the gate
        // alive meanwhile. With no wait in progress, nothing is resumed.
        if (const std::shared_ptr<Gate> gate = std::exchange(listening, nullptr); gate && gate->handle)
            std::exchange(gate->handle, nullptr).resume();
    }

private:
    struct Gate
    {
        // Null before the coroutine suspends and again once either side has resumed it, so a null
        // handle means there is nothing to wake.
        std::coroutine_handle<> handle;
        bool cancelled = false;
        CancellationHandler onCancel;
    };
    struct Awaiter
    {
        std::shared_ptr<Gate> gate;
        TaskContext context;
        QObject *receiver;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            // Stored before the cancellation handler is registered, so that a cancellation finds a
            // coroutine to resume.
            gate->handle = handle;
            // Weak: the gate owns this handler, and a wait ended by hand is never cancelled.
            gate->onCancel = context.onCancel(receiver, [weak = std::weak_ptr<Gate>(gate)] {
                // The lock holds the gate through the resume below, during which the coroutine may
                // drop its own reference. A gate that is already gone means the wait is over.
                const std::shared_ptr<Gate> gate = weak.lock();
                if (!gate)
                    return;
                // Set before the resume, since await_resume runs inside that call and reads the
                // flag to choose between returning and throwing.
                gate->cancelled = true;
                if (gate->handle)
                    std::exchange(gate->handle, nullptr).resume();
            });
        }
        void await_resume() const
        {
            if (gate->cancelled)
                throw CancellationError();
        }
    };
    std::shared_ptr<Gate> listening;
    QObject m_receiver;
};

class CaptureProbeRunnerTest : public testing::Test
{
protected:
    // Replaces the previous runner, so a reference from an earlier call dangles afterwards. The
    // table tests finish each run before they ask for the next runner.
    CaptureProbeRunner &runner(std::chrono::milliseconds duration = 6s)
    {
        made = std::make_unique<CaptureProbeRunner>(
            mic, system, duration, [this](const AnalyticsEvent &event) { reports.append(event); }, &clock);
        return *made;
    }
    // Clears the started flags first, so that waiting for one means this run and not an earlier
    // one. The task holds the runner by reference, so the runner must outlive it.
    TaskHandle<void> begin(CaptureProbeRunner &probe)
    {
        mic->started = false;
        system->started = false;
        return scope.spawn([&probe](TaskContext context) { return probe.run(std::move(context)); });
    }
    // The clock moves only by hand, so the listening wait ends here and not by real time; the step
    // has to cover the runner's duration. A failed ASSERT leaves this helper only, and the calling
    // test goes on.
    void finish(const TaskHandle<void> &run, std::chrono::milliseconds by = 6s)
    {
        clock.advance(by);
        ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    }
    bool drained()
    {
        return waitUntil([&] { return made->queuedLevelPasses() == 0; });
    }

    ManualClock clock;
    std::shared_ptr<StandInSource> mic = std::make_shared<StandInSource>();
    std::shared_ptr<StandInSource> system = std::make_shared<StandInSource>();
    QList<AnalyticsEvent> reports;
    std::unique_ptr<CaptureProbeRunner> made;
    // Declared last and so destroyed first, while the runner, sources and clock that its tasks use
    // still exist.
    TaskScope scope;
};

} // namespace

TEST_F(CaptureProbeRunnerTest, theVerdictComesFromThePeaksAndTheMicrophonesSignalBlocks)
{
    struct Case
    {
        const char *name;
        std::vector<double> micLevels;
        std::vector<double> systemLevels;
        Verdict verdict;
        double micPeak;
    };
    // The rows pin both limits. Three microphone blocks of 0.07 do not count as a microphone
    // signal, but four of exactly 0.06 do, and one block of 0.5 is not enough despite its peak.
    // For the system a single block of 0.06 suffices, while 0.059 does not.
    const Case cases[] = {
        { "one loud microphone block", { 0.5, 0.01, 0.01 }, {}, Verdict::silent, 0.5 },
        { "four threshold blocks, system just under", { 0.06, 0.06, 0.06, 0.06 }, { 0.02, 0.059 }, Verdict::micOnly,
            0.06 },
        { "both", { 0.3, 0.2, 0.1, 0.07, 0.0 }, { 0.06 }, Verdict::pass, 0.3 },
        { "only the system", { 0.07, 0.07, 0.07 }, { 1.0 }, Verdict::systemOnly, 0.07 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureProbeRunner &probe = runner();
        int repaints = 0;
        QObject::connect(&probe, &CaptureProbeRunner::levelsChanged, &probe, [&] { ++repaints; });
        const TaskHandle<void> run = begin(probe);
        ASSERT_TRUE(waitUntil([&] { return mic->started && probe.isRunning(); }));
        mic->feed(c.micLevels);
        system->feed(c.systemLevels);
        ASSERT_TRUE(drained());
        EXPECT_LE(repaints, 2) << "one pass per track, however many blocks arrived";
        EXPECT_DOUBLE_EQ(probe.micPeak(), c.micPeak);
        // The level follows the latest block while the peak keeps the highest: the "both" row ends
        // with level 0.0 and peak 0.3. This has to be read before finish(), because the end of the
        // run sets the level back to zero.
        if (!c.micLevels.empty())
            EXPECT_DOUBLE_EQ(probe.micLevel(), c.micLevels.back());
        finish(run);
        EXPECT_EQ(probe.verdict(), c.verdict);
        EXPECT_FALSE(probe.isRunning());
        EXPECT_EQ(probe.micLevel(), 0.0);
        EXPECT_EQ(probe.systemLevel(), 0.0);
    }
    // The list belongs to the fixture and outlives each runner, so index 1 is the report of the
    // second row.
    ASSERT_EQ(reports.size(), 4);
    EXPECT_EQ(reports.at(1).name(), u"audio_check_result"_s);
    EXPECT_EQ(reports.at(1).wireProperties(),
        QJsonObject({ { u"verdict"_s, u"mic_only"_s }, { u"stimulus"_s, u"user_audio"_s } }));
    EXPECT_EQ(reports.at(2).wireProperties().value(u"verdict"_s), u"pass"_s);
    EXPECT_EQ(reports.at(3).wireProperties().value(u"verdict"_s), u"system_only"_s);
    EXPECT_EQ(mic->stops, 4);
    EXPECT_EQ(system->stops, 4);
}

TEST_F(CaptureProbeRunnerTest, sourcesThatFailOrNeverStartAreNamedAndTheRunStillEnds)
{
    struct Case
    {
        const char *name;
        bool systemThrows;
        bool micThrows;
        bool micHangs;
        std::optional<QString> failure;
    };
    // The expected texts fix the format: the system's failure comes before the microphone's,
    // joined by a middle dot, and no failure at all is nullopt rather than an empty string.
    const Case cases[] = {
        { "system fails", true, false, false, u"system audio: No display available for capture."_s },
        { "both fail", true, true, false,
            u"system audio: No display available for capture. · microphone: The microphone did not open."_s },
        { "microphone never returns", false, false, true, u"microphone: did not start within 5 seconds"_s },
        { "none fails", false, false, false, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        system->onStart = [&c](TaskContext) -> QCoro::Task<void> {
            if (c.systemThrows)
                throw SoundServerError(u"No display available for capture."_s);
            co_return;
        };
        // A lambda coroutine reads its captures from the closure, here the one stored in onStart,
        // and not from its own frame. The closure must stay in place until the coroutine has
        // ended, so each run is finished before the next row replaces it.
        mic->onStart = [&c, this](TaskContext context) -> QCoro::Task<void> {
            if (c.micThrows)
                throw SoundServerError(u"The microphone did not open."_s);
            // Far beyond the start timeout, so only cancellation ends it in this test. It also
            // lies outside the one-hour bound below, which keeps it from being taken for the
            // listening wait.
            if (c.micHangs)
                co_await clock.sleep(context, 24h);
        };
        CaptureProbeRunner &probe = runner();
        const TaskHandle<void> run = begin(probe);
        if (c.micHangs) {
            ASSERT_TRUE(waitUntil([&] { return mic->starts > 0; }));
            clock.advance(CaptureProbeRunner::kStartTimeout);
        }
        // Listening: the only sleeper left is the run's own wait.
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1 && clock.nextDeadline() < 1h; }));
        if (!c.systemThrows)
            system->feed({ 0.2 }); // heard even though the microphone failed
        ASSERT_TRUE(drained());
        finish(run);
        EXPECT_EQ(probe.startFailure(), c.failure);
        EXPECT_EQ(probe.verdict(), c.systemThrows ? Verdict::silent : Verdict::systemOnly);
    }
    EXPECT_EQ(mic->stops, 4) << "stopped even after a failed start";
    EXPECT_EQ(system->stops, 4);
    EXPECT_EQ(reports.size(), 4);
}

TEST_F(CaptureProbeRunnerTest, aSecondRunWaitsForNothingAndACancelledWaitStillStopsAndReportsOnce)
{
    CaptureProbeRunner &probe = runner();
    const TaskHandle<void> run = begin(probe);
    ASSERT_TRUE(waitUntil([&] { return mic->started; }));
    mic->feed({ 0.2, 0.2, 0.2, 0.2 });
    ASSERT_TRUE(drained());

    const TaskHandle<void> second = begin(probe);
    ASSERT_TRUE(waitUntil([&] { return second.isFinished(); }));
    // The second run returned without the clock moving and without starting the source again, and
    // the first run's four counted blocks are still there.
    EXPECT_EQ(mic->starts, 1);
    EXPECT_TRUE(probe.isRunning());
    EXPECT_EQ(probe.micSignalBuffers(), 4);

    run.cancel();
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    // The cancelled run still reaches its verdict from the four blocks heard so far, well before
    // its six seconds are up.
    EXPECT_EQ(probe.verdict(), Verdict::micOnly);
    EXPECT_EQ(mic->stops, 1);
    EXPECT_EQ(system->stops, 1);
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(CaptureProbeRunnerTest, levelsQueuedBeforeTheStopOrArrivingAfterItAreDropped)
{
    HandSleeper sleeper;
    CaptureProbeRunner probe(
        mic, system, 6s, [this](const AnalyticsEvent &event) { reports.append(event); }, &sleeper);
    const TaskHandle<void> run = begin(probe);
    ASSERT_TRUE(waitUntil([&] { return sleeper.isListening(); }));
    mic->feed({ 0.5, 0.5, 0.5, 0.5 }); // queued for the main thread, which has not run it yet
    system->feed({ 0.9 });
    // Five blocks make two pending passes, one per track. The count also proves that the main
    // thread has not handled them yet.
    ASSERT_EQ(probe.queuedLevelPasses(), 2);
    // The wait ends on this call, so the run stops listening before the queue runs; the sources'
    // stops may still take a turn of the event loop.
    sleeper.endListening();
    // This wait turns the event loop, so the queued passes may run in it; they must leave levels,
    // peaks and verdict untouched.
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    mic->feed({ 0.5 }); // after the stop
    ASSERT_TRUE(waitUntil([&] { return probe.queuedLevelPasses() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(probe.systemLevel(), 0.0);
    EXPECT_EQ(probe.micLevel(), 0.0);
    EXPECT_EQ(probe.micPeak(), 0.0);
    EXPECT_EQ(probe.verdict(), Verdict::silent);
    EXPECT_EQ(reports.size(), 1);
}

TEST(ProbeLevelBlocks, fragmentsOfAnySizeBecomeOneLevelPer4096Frames)
{
    // A steady tone of RMS 0.01 in interleaved 16-bit stereo: each block's level is 0.065.
    const int fragmentSizes[] = { 240, 1, 4096, 10000 };
    for (int fragment : fragmentSizes) {
        SCOPED_TRACE(fragment);
        std::vector<double> levels;
        ProbeLevelBlocks blocks([&](double level) { levels.push_back(level); });
        // 3 × 4096 + 100 = 12388 frames. The last 100 do not fill a block and must not produce a
        // fourth level. With fragments of 10000, the first append completes two blocks and the
        // second, of 2388 frames, completes the third.
        const qsizetype total = 3 * ProbeLevelBlocks::kBlockFrames + 100;
        std::vector<qint16> samples(size_t(2 * fragment));
        const AudioFormat format { 48000, 2, AudioFormat::SampleType::int16, true };
        qsizetype frame = 0;
        while (frame < total) {
            const qsizetype frames = std::min<qsizetype>(fragment, total - frame);
            for (qsizetype i = 0; i < frames; ++i) {
                // The phase comes from the absolute frame, so the tone runs on across fragment
                // borders. A sine's RMS is its amplitude divided by √2, hence the factor; the
                // samples peak at about 463.
                const double value = 0.01 * std::sqrt(2.0) * std::sin(2 * M_PI * 1000 * double(frame + i) / 48000);
                samples[size_t(2 * i)] = qint16(std::lround(value * 32768));
                // About 0.61 of full scale, so mixing this channel in would push the level far
                // away from 0.065.
                samples[size_t(2 * i + 1)] = 20000; // the second channel is never measured
            }
            blocks.append(AudioBuffer::interleaved(format, samples.data(), frames));
            frame += frames;
        }
        ASSERT_EQ(levels.size(), 3u);
        for (double level : levels)
            EXPECT_NEAR(level, 0.065, 0.001);
    }
}

} // namespace VELMORA_UNITY_ID
