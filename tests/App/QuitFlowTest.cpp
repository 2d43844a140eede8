#include "App/QuitFlow.h"
#include "App/SingleInstance.h"
#include "Platform/Async.h"
#include "Platform/Async/QuitCleanup.h"

#include "support/PrivateBus.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class QuitFlowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        hooks.ask = [this](const QuitFlow::Question &question) {
            ++asked;
            asks.append(question);
            return answer;
        };
        hooks.flush = [this] { ++flushed; };
        hooks.quit = [this] { ++quitNormally; };
        hooks.exitNow = [this] { ++exitedAtOnce; };
        hooks.reportFailedSave = [this] { ++failedSaveReports; };
    }
    // A call whose speech is unsaved until one of its saves lands; the saves land from the
    // `firstLanding`th on (0: none does).
    void callWithUnsavedSpeech(int firstLanding)
    {
        hooks.unsavedSpeech = [this] { return !landed; };
        hooks.save = [this, firstLanding] {
            ++saved;
            landed = firstLanding > 0 && saved >= firstLanding;
            return landed;
        };
    }

    ManualClock clock;
    QuitCleanup jobs;
    QuitFlow::Hooks hooks;
    QuitFlow::Answer answer = QuitFlow::Answer::keepRecording;
    int asked = 0, flushed = 0, quitNormally = 0, exitedAtOnce = 0, failedSaveReports = 0, saved = 0;
    bool landed = false;
    QList<QuitFlow::Question> asks;
};

TEST_F(QuitFlowTest, withNothingUnsavedTheJobsRunAndTheAppEndsNormallyWithoutAQuestion)
{
    bool jobRan = false;
    jobs.setJob(u"test"_s, [&](TaskContext) -> QCoro::Task<void> {
        jobRan = true;
        co_return;
    });
    hooks.unsavedSpeech = [] { return false; };
    QuitFlow flow(clock, jobs, hooks);
    EXPECT_TRUE(flow.requestQuit());
    clock.settle();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(jobRan);
    EXPECT_EQ(quitNormally, 1);
    EXPECT_EQ(flushed, 1) << "settings and calls are written before the end";
    EXPECT_TRUE(flow.requestQuit()) << "a second request while finishing";
    clock.settle();
    EXPECT_EQ(quitNormally, 1) << "adds nothing";
}

TEST_F(QuitFlowTest, unsavedSpeechIsSavedFirstAndAskedAboutOnlyWhenThatSaveFails)
{
    callWithUnsavedSpeech(1);
    {
        QuitFlow flow(clock, jobs, hooks);
        EXPECT_TRUE(flow.requestQuit());
        clock.settle();
        EXPECT_EQ(saved, 1);
        EXPECT_EQ(asked, 0) << "a save that lands asks nothing";
        EXPECT_EQ(quitNormally, 1);
    }
    // A full disk: the save fails, and only then the question comes.
    saved = quitNormally = 0;
    landed = false;
    callWithUnsavedSpeech(0);
    {
        QuitFlow flow(clock, jobs, hooks);
        EXPECT_FALSE(flow.requestQuit());
        clock.settle();
        EXPECT_EQ(saved, 1);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(quitNormally, 0) << "keep recording: the call goes on";
    }
    // Space came back while the question was open: "Save and quit" saves and quits.
    saved = 0;
    callWithUnsavedSpeech(2);
    answer = QuitFlow::Answer::saveAndQuit;
    QuitFlow flow(clock, jobs, hooks);
    EXPECT_TRUE(flow.requestQuit());
    clock.settle();
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(failedSaveReports, 0);
    EXPECT_EQ(quitNormally, 1);
}

TEST_F(QuitFlowTest, aFailedSaveAndQuitDoesNotQuitAndSaysSo)
{
    callWithUnsavedSpeech(0);
    answer = QuitFlow::Answer::saveAndQuit;
    QuitFlow flow(clock, jobs, hooks);
    EXPECT_FALSE(flow.requestQuit());
    clock.settle();
    EXPECT_EQ(saved, 2) << "the quit's own save, then the one asked for";
    EXPECT_EQ(failedSaveReports, 1);
    EXPECT_EQ(quitNormally + exitedAtOnce, 0);
    EXPECT_FALSE(flow.isFinishing());
}

TEST_F(QuitFlowTest, theQuestionFollowsWhetherTheCallStillRecordsOrOnlyItsLastSaveFailed)
{
    callWithUnsavedSpeech(0);
    bool recording = true;
    hooks.recording = [&] { return recording; };
    QuitFlow flow(clock, jobs, hooks);
    EXPECT_FALSE(flow.requestQuit());
    recording = false; // stopped, its last save failed
    EXPECT_FALSE(flow.requestQuit());
    ASSERT_EQ(asks.size(), 2);
    EXPECT_EQ(asks[0].title, u"Keep recording?"_s);
    EXPECT_EQ(asks[0].informativeText,
        u"This call is still running and the newest part of it has not been saved yet. Quitting now loses it."_s);
    EXPECT_EQ(asks[0].keepButton, u"Keep recording"_s);
    EXPECT_EQ(asks[1].title, u"Quit without saving?"_s);
    EXPECT_EQ(asks[1].informativeText, u"The last changes to this call could not be saved. Quitting now loses them."_s);
    EXPECT_EQ(asks[1].keepButton, u"Don't quit"_s);
    for (const QuitFlow::Question &question : std::as_const(asks))
        EXPECT_EQ(question.quitButton, u"Save and quit"_s) << "either way the second button saves first";
    EXPECT_NE(asks[0].objectName, asks[1].objectName);
    EXPECT_EQ(saved, 2) << "each quit saved first; keeping the app open saved nothing more";
}

TEST_F(QuitFlowTest, jobsPastTheLimitEndTheProcessAtOnceAfterWritingSettings)
{
    jobs.setJob(u"test"_s, [&](TaskContext context) -> QCoro::Task<void> { co_await clock.sleep(context, 3s); });
    QuitFlow flow(clock, jobs, hooks);
    flow.requestQuit();
    clock.settle();
    clock.advance(1999ms);
    EXPECT_EQ(exitedAtOnce, 0);
    clock.advance(1ms);
    EXPECT_EQ(exitedAtOnce, 1);
    EXPECT_EQ(quitNormally, 0);
    EXPECT_EQ(flushed, 1);
}

TEST(SingleInstance, aSecondLaunchBringsTheFirstForwardAndEnds)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    int activations = 0;
    SingleInstance first(bus.connect(u"first"_s), [&] { ++activations; });
    EXPECT_EQ(first.claim(), SingleInstance::Claim::owned);

    // The second launch blocks on its call while the first answers from its own connection's thread.
    SingleInstance second(bus.connect(u"second"_s), [] {});
    EXPECT_EQ(second.claim(), SingleInstance::Claim::forwarded);
    EXPECT_TRUE(test::waitUntil([&] { return activations == 1; }));

    SingleInstance noBus(QDBusConnection(u"none"_s), [] {});
    EXPECT_EQ(noBus.claim(), SingleInstance::Claim::noBus);
}

} // namespace

} // namespace VELMORA_UNITY_ID
