/*
 * Exercises the small state holders behind live audio, streamed answers and bundled guidance,
 * checking exact numbers, signal counts and the threads that work ran on. The meter and the
 * recording clock are fed one sample at a time and watched through signal spies and bindings. The
 * drain tests share a fixture whose manual clock replaces real waiting: text is appended, then
 * time is advanced. The guidance tests share one process-wide worker, so a test that blocks it
 * must release it before awaiting a result.
 */
#include "AppState/AppStateHelpers.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

TEST(AudioMeterState, risesQuicklyAndDecaysSlowly)
{
    AudioMeterState meter;
    QSignalSpy spy(&meter, &AudioMeterState::levelChanged);
    // A rising sample is mixed as 0.4 · old + 0.6 · input. From 0 with input 1.0 that gives 0.6,
    // then 0.24 + 0.6 = 0.84, then 0.336 + 0.6 = 0.936.
    for (double expected : { 0.6, 0.84, 0.936 }) {
        meter.update(1.0);
        EXPECT_NEAR(meter.level(), expected, 1e-12);
    }
    AudioMeterState falling;
    falling.update(1.0);
    falling.update(1.0);
    falling.update(1.0); // 0.936
    const double start = falling.level();
    falling.update(0.0);
    // Falling keeps 0.82 of the old level and adds 0.18 of the input, here 0: 0.936 becomes
    // 0.76752, then 0.6293664.
    EXPECT_NEAR(falling.level(), 0.82 * start, 1e-12);
    falling.update(0.0);
    EXPECT_NEAR(falling.level(), 0.82 * 0.82 * start, 1e-12);
    // The spy watches the first meter alone, so the five updates of the second one do not count.
    EXPECT_EQ(spy.count(), 3);
}

TEST(AudioMeterState, clampsOddInputsAndTakesTheFallingBranchOnEqualValues)
{
    struct Case
    {
        const char *name;
        double raw;
        double asIf;
    };
    const Case cases[] = {
        { "negative", -0.5, 0.0 },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), 0.0 },
        { "above one", 3.0, 1.0 },
        { "infinity", std::numeric_limits<double>::infinity(), 1.0 },
    };
    for (const Case &c : cases) {
        // Both meters are first raised to 0.3, so the second sample can move either way: counted
        // as 0 it falls to 0.246, counted as 1 it rises to 0.4 · 0.3 + 0.6 = 0.72.
        AudioMeterState odd;
        AudioMeterState plain;
        odd.update(0.5);
        plain.update(0.5);
        odd.update(c.raw);
        plain.update(c.asIf);
        EXPECT_DOUBLE_EQ(odd.level(), plain.level()) << c.name;
        EXPECT_TRUE(std::isfinite(odd.level())) << c.name;
    }

    AudioMeterState meter;
    meter.update(0.5); // 0.3
    const double level = meter.level();
    meter.update(level); // equal: 0.18·L + 0.82·L = L, published anyway
    EXPECT_NEAR(meter.level(), level, 1e-15);
}

TEST(AudioMeterState, notifiesEverySampleEvenWhenTheLevelStays)
{
    AudioMeterState meter;
    QSignalSpy spy(&meter, &AudioMeterState::levelChanged);
    meter.update(0.0);
    meter.update(-1.0);
    EXPECT_EQ(meter.level(), 0.0);
    EXPECT_EQ(spy.count(), 2);

    // Views can bind to the level.
    QProperty<double> shown;
    shown.setBinding(meter.bindableLevel().makeBinding());
    meter.update(1.0);
    EXPECT_DOUBLE_EQ(shown.value(), 0.6);
}

TEST(RecordingClockState, publishesWholeSecondsOnlyWhenTheyChange)
{
    RecordingClockState clock;
    QSignalSpy spy(&clock, &RecordingClockState::elapsedChanged);
    QProperty<double> shown;
    shown.setBinding(clock.bindableElapsed().makeBinding());

    for (double t : { 0.0, 0.25, 0.5, 0.75, 0.99 })
        clock.tick(t);
    EXPECT_EQ(spy.count(), 0);
    // The times before this round down to 0, the starting value, and signal nothing. Here two of
    // five change the whole second: 1.0 takes it from 0 to 1 and 2.01 from 1 to 2.
    for (double t : { 1.0, 1.25, 1.5, 1.75, 2.01 })
        clock.tick(t);
    EXPECT_EQ(clock.elapsed(), 2.0);
    EXPECT_EQ(shown.value(), 2.0);
    EXPECT_EQ(spy.count(), 2);

    clock.tick(-3.0); // negative counts as 0
    EXPECT_EQ(clock.elapsed(), 0.0);
    // Third to fifth signals: -3.0 took 2 to 0, 5.5 takes 0 to 5, and not-a-number counts as 0 and
    // takes it back.
    clock.tick(5.5);
    clock.tick(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(clock.elapsed(), 0.0);
    EXPECT_EQ(spy.count(), 5);

    clock.reset(); // already 0: nothing
    EXPECT_EQ(spy.count(), 5);
    clock.tick(7.2);
    clock.reset();
    EXPECT_EQ(clock.elapsed(), 0.0);
    EXPECT_EQ(spy.count(), 7);
}

TEST(AudioLevelUpdateGate, admitsAtMostOneSamplePerFiftyMilliseconds)
{
    AudioLevelUpdateGate gate;
    EXPECT_TRUE(gate.admit(1000.0)) << "the very first sample is always admitted";
    // Refused samples do not restart the 50 ms: 1000.06 passes because it comes 60 ms after the
    // admitted 1000.0, though just 30 ms after the refused 1000.03. 1000.10 is then 40 ms after
    // 1000.06 and is refused.
    EXPECT_FALSE(gate.admit(1000.03));
    EXPECT_TRUE(gate.admit(1000.06)) << "measured from the last admitted sample";
    EXPECT_FALSE(gate.admit(1000.10));
    EXPECT_TRUE(gate.admit(1000.2));

    AudioLevelUpdateGate live;
    EXPECT_TRUE(live.admitNow());
    EXPECT_FALSE(live.admitNow());
}

TEST(AudioLevelUpdateGate, holdsTheRateLimitAcrossCaptureThreads)
{
    // Every thread offers the same time stamps; only one of them may win each 50 ms slot.
    AudioLevelUpdateGate gate;
    std::atomic<int> admitted { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int step = 0; step < 200; ++step)
                if (gate.admit(step * 0.05))
                    ++admitted;
        });
    }
    for (auto &thread : threads)
        thread.join();
    // The threads make 800 offers for 200 time stamps, 0 to 9.95 s. Which offers win depends on
    // how the threads interleave, so the test holds bounds and no exact count.
    EXPECT_LE(admitted.load(), 200);
    EXPECT_GE(admitted.load(), 1);
}

TEST(AIStreamDeltaBuffer, keepsPendingAsTheTailOfComplete)
{
    AIStreamDeltaBuffer buffer;
    EXPECT_EQ(buffer.takePending(), QString()) << "an empty buffer drains nothing";
    buffer.append(QString());
    buffer.append(u"a"_s);
    buffer.append(u"b"_s);
    EXPECT_EQ(buffer.takePending(), u"ab"_s);
    buffer.append(u"c"_s);
    buffer.append(QString());
    EXPECT_EQ(buffer.takePending(), u"c"_s);
    buffer.append(u"Привет 👋🏽"_s);
    // Finishing returns the text from the very first append, drained or not. The waving hand with
    // its skin tone takes four UTF-16 units, so this also shows that such characters come through
    // whole.
    EXPECT_EQ(buffer.finish(), u"abcПривет 👋🏽"_s);
    EXPECT_EQ(buffer.takePending(), QString()) << "finishing drops the unpublished rest";
}

namespace {
struct DrainFixture : testing::Test
{
    ManualClock clock;
    std::shared_ptr<AIStreamDeltaBuffer> buffer = std::make_shared<AIStreamDeltaBuffer>();
    int generation = 1;
    QStringList published;

    TaskHandle<void> start()
    {
        // Copied now and compared with the live field later, so raising `generation` makes a
        // running drain outdated without touching it.
        const int captured = generation;
        return async::spawn(TaskContext(), [this, captured](TaskContext context) {
            return AIStreamDeltaBuffer::drain(
                context, clock, buffer, [this, captured] { return generation == captured; },
                [this](const QString &text) { published.append(text); });
        });
    }
};
} // namespace

TEST_F(DrainFixture, publishesInBatchesOnTheEightyMillisecondCadence)
{
    auto drain = start();
    // Lets the drain reach its sleep before time moves; the 80 ms are counted from there.
    clock.settle();
    buffer->append(u"a"_s);
    buffer->append(u"b"_s);
    clock.advance(79ms);
    EXPECT_TRUE(published.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(published, QStringList { u"ab"_s });
    clock.advance(80ms); // nothing pending: nothing published
    EXPECT_EQ(published.size(), 1);
    buffer->append(u"c"_s);
    clock.advance(80ms);
    EXPECT_EQ(published, (QStringList { u"ab"_s, u"c"_s }));

    // With an unchanged generation the drain goes on, so the test has to cancel it. The awaited
    // value then throws, and no sleeper may be left on the clock.
    drain.cancel();
    EXPECT_THROW(runAsync(drain.value()), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0);
}

TEST_F(DrainFixture, stopsWithoutPublishingOnceANewAnswerStarts)
{
    auto drain = start();
    clock.settle();
    buffer->append(u"stale"_s);
    // Outdated while the drain sleeps: on waking it must check the generation before it publishes,
    // and it then ends by itself, with no cancel.
    ++generation;
    clock.advance(80ms);
    EXPECT_TRUE(drain.isFinished());
    EXPECT_TRUE(published.isEmpty());
    EXPECT_EQ(clock.sleeperCount(), 0);
}

TEST_F(DrainFixture, losesNoTextWhileAWorkerThreadAppends)
{
    auto drain = start();
    clock.settle();
    std::atomic<bool> done { false };
    QString expected;
    for (int i = 0; i < 2000; ++i)
        expected += QString::number(i) + u' ';
    std::thread stream([&] {
        for (int i = 0; i < 2000; ++i)
            buffer->append(QString::number(i) + u' ');
        done = true;
    });
    while (!done.load())
        clock.advance(80ms);
    stream.join();
    // Text appended after the loop's last tick is still pending here; without one more interval
    // the end could be missing from `published`.
    clock.advance(80ms);
    EXPECT_EQ(published.join(QString()), expected);
    EXPECT_EQ(buffer->finish(), expected);
    drain.cancel();
    EXPECT_THROW(runAsync(drain.value()), CancellationError);
}

TEST(BundledSkillGuidanceWorker, runsOffTheMainThreadAndComesBack)
{
    auto &worker = BundledSkillGuidanceWorker::shared();
    EXPECT_EQ(&worker, &BundledSkillGuidanceWorker::shared());
    QThread *const main = QThread::currentThread();
    QThread *ranOn = nullptr;
    QThread *resumedOn = nullptr;
    // The coroutine uses the lambda's captures after it suspends, so the lambda is kept in a named
    // variable that outlives the run.
    auto task = [&]() -> QCoro::Task<std::optional<QString>> {
        auto result = co_await worker.guidance(TaskContext(), [&]() -> std::optional<QString> {
            ranOn = QThread::currentThread();
            return u"guidance"_s;
        });
        resumedOn = QThread::currentThread();
        co_return result;
    };
    EXPECT_EQ(runAsync(task()), std::optional<QString>(u"guidance"_s));
    EXPECT_NE(ranOn, main);
    EXPECT_EQ(ranOn, worker.executor().thread());
    EXPECT_EQ(resumedOn, main);
}

TEST(BundledSkillGuidanceWorker, givesNoGuidanceToACancelledCaller)
{
    auto &worker = BundledSkillGuidanceWorker::shared();
    const TaskContext context = TaskContext().child();
    context.cancel();
    bool ran = false;
    const auto result = runAsync(worker.guidance(context, [&]() -> std::optional<QString> {
        ran = true;
        return u"late"_s;
    }));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_FALSE(ran);

    // Cancelled after asking, while the worker is still busy with earlier work: still none.
    std::promise<void> release;
    // Holds the worker busy until `release` is set, so the next request has to queue. The cancel
    // below must come before the release, or the computation could run first; without the release
    // the worker would stay blocked.
    worker.executor().post([future = release.get_future().share()] { future.wait(); });
    const TaskContext later = TaskContext().child();
    auto pending = worker.guidance(later, [&]() -> std::optional<QString> {
        ran = true;
        return u"late"_s;
    });
    later.cancel();
    release.set_value();
    EXPECT_EQ(runAsync(std::move(pending)), std::nullopt);
    EXPECT_FALSE(ran);
}

TEST(BundledSkillGuidanceWorker, runsOneComputationAtATime)
{
    auto &worker = BundledSkillGuidanceWorker::shared();
    std::atomic<int> running { 0 };
    std::atomic<int> most { 0 };
    auto group = [&]() -> QCoro::Task<int> {
        QList<TaskHandle<std::optional<QString>>> handles;
        for (int i = 0; i < 6; ++i) {
            // All six are spawned before the first is awaited, so the requests compete for the
            // worker. `i` is copied because the tasks outlive their loop pass.
            handles.append(async::spawn(TaskContext(), [&, i](TaskContext context) {
                return worker.guidance(context, [&, i]() -> std::optional<QString> {
                    most = std::max(most.load(), ++running);
                    // Keeps a computation inside the counted section long enough for an overlap to
                    // show as 2 in `most`.
                    std::this_thread::sleep_for(2ms);
                    --running;
                    return QString::number(i);
                });
            }));
        }
        int count = 0;
        for (auto &handle : handles)
            count += (co_await handle.value()).has_value();
        co_return count;
    };
    EXPECT_EQ(runAsync(group()), 6);
    EXPECT_EQ(most.load(), 1);
}

TEST(TranscriptionPerformanceNotice, comparesCasesAndModelNames)
{
    using Action = TranscriptionPerformanceNotice::Action;
    // The model name takes part in the comparison for the case that carries one.
    EXPECT_EQ(Action::makeUseLighterLocalModel(u"base"_s), Action::makeUseLighterLocalModel(u"base"_s));
    EXPECT_NE(Action::makeUseLighterLocalModel(u"base"_s), Action::makeUseLighterLocalModel(u"tiny"_s));
    EXPECT_NE(Action::makeUseDeepgram(), Action::makeNone());
    EXPECT_EQ(Action::makeUseAutomaticTranscriptionLanguage(), Action::makeUseAutomaticTranscriptionLanguage());
    // A stray payload on a case without one does not matter.
    EXPECT_EQ((Action { Action::none, u"x"_s }), Action::makeNone());

    const TranscriptionPerformanceNotice a { u"Slow"_s, Action::makeUseDeepgram() };
    EXPECT_EQ(a, (TranscriptionPerformanceNotice { u"Slow"_s, Action::makeUseDeepgram() }));
    EXPECT_NE(a, (TranscriptionPerformanceNotice { u"Slower"_s, Action::makeUseDeepgram() }));
    EXPECT_NE(a, (TranscriptionPerformanceNotice { u"Slow"_s, Action::makeNone() }));
}

} // namespace VELMORA_UNITY_ID
