/*
 * Checks that a research session runs one shared pass per request, can be retried for a single
 * server, and trims its inputs when made. The session's store starts a pass on the first permitted
 * call and hands the same report, failure or cancellation to the other callers. The helpers make
 * evidence, build passes that wait on a manual clock, and turn a task's outcome into an exception
 * pointer that can be examined. In the clock tests the pass must be asleep before the clock is
 * advanced or a waiter is cancelled, hence the waitUntil calls.
 */
#include "AI/PromptResearchSession.h"
#include "Models/Suggestion.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::runAsync;
using velmora::test::waitUntil;

namespace {

// The provider serves as both the server's ID and its display name, which is enough where tests
// filter by ID only.
PromptResearchReport::Evidence evidence(const QString &id, const QString &provider, const QString &text)
{
    return { id, provider, provider, u"search"_s, 0, std::nullopt, text };
}

// A pass whose report is given once the clock passes a second; it counts its runs.
PromptResearchSession::ReportStore::Pass heldPass(
    ManualClock &clock, int &runs, PromptResearchReport report, std::exception_ptr failure = nullptr)
{
    // The clock and the counter are captured by reference and must outlive the pass. The captures
    // live in the lambda object and not in the coroutine frame, so that object also has to last
    // while the coroutine sleeps.
    return [&clock, &runs, report, failure](TaskContext context) -> QCoro::Task<PromptResearchReport> {
        // Counted before the sleep, so a pass that is later cancelled or fails still counts as a
        // run.
        ++runs;
        co_await clock.sleep(context, std::chrono::seconds(1));
        if (failure)
            std::rethrow_exception(failure);
        co_return report;
    };
}

// Spawns the request as a task of its own, so a test can hold several unfinished calls at once.
// The true argument allows the store to start the pass. The session is captured by reference and
// must outlive the task.
TaskHandle<PromptResearchReport> askReport(
    PromptResearchSession &session, PromptResearchSession::ReportStore::Pass pass)
{
    return async::spawn(
        TaskContext(), [&session, pass](TaskContext context) { return session.store.report(context, true, pass); });
}

// Runs the task to its end and returns what it threw, or null when it gave a value. Tests can thus
// check both that a call failed and how.
template<typename T> std::exception_ptr failureOf(const TaskHandle<T> &handle)
{
    try {
        runAsync(handle.value());
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Null and other kinds of error both give false, so a true result proves that the task ended by
// cancellation and not merely that it did not succeed.
bool isCancellation(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) { }
    return false;
}

TEST(PromptResearchSession, callsOfOneRequestShareOnePassAndItsReportOrFailure)
{
    ManualClock clock;
    const auto session = PromptResearchSession::make({});
    int runs = 0;
    const PromptResearchReport made = PromptResearchReport::make({ evidence(u"read-1"_s, u"notion"_s, u"A"_s) }, {}, 0);

    // Asked without permission to start, the store gives the empty report and runs nothing.
    EXPECT_EQ(
        runAsync(session->store.report(TaskContext(), false, heldPass(clock, runs, made))), PromptResearchReport());
    EXPECT_EQ(runs, 0);

    const auto first = askReport(*session, heldPass(clock, runs, made));
    const auto second = askReport(*session, heldPass(clock, runs, made));
    // Two calls but one sleeper: the second call joined the first one's pass. Waiting here also
    // ensures the pass is asleep before the clock moves, as it would otherwise start its second
    // after the advance and never wake.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(runAsync(first.value()), made);
    EXPECT_EQ(runAsync(second.value()), made);
    // Without permission to start, a finished pass still answers. The pass given here would return
    // an empty report, so getting the first report back shows that it was not run.
    EXPECT_EQ(runAsync(session->store.report(TaskContext(), false, heldPass(clock, runs, {}))), made);
    EXPECT_EQ(runs, 1);

    // A failed pass stays the session's: later calls get the failure and start nothing.
    const auto failing = PromptResearchSession::make({});
    const auto failed = askReport(*failing, heldPass(clock, runs, {}, std::make_exception_ptr(Error(u"down"_s))));
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(failureOf(failed));
    // The pass offered now would succeed, yet the stored failure is returned. The counter is
    // shared by both sessions, so 2 means one run each.
    EXPECT_TRUE(failureOf(askReport(*failing, heldPass(clock, runs, made))));
    EXPECT_EQ(runs, 2);
}

TEST(PromptResearchSession, aCancelledWaiterCancelsTheSharedPassForEveryWaiter)
{
    ManualClock clock;
    const auto session = PromptResearchSession::make({});
    int runs = 0;
    const auto first = askReport(*session, heldPass(clock, runs, {}));
    const auto second = askReport(*session, heldPass(clock, runs, {}));
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    first.cancel();
    // The clock has not been advanced, so the waiters end because of the cancellation and not
    // because the pass completed.
    EXPECT_TRUE(isCancellation(failureOf(first)));
    // The other request's call sees a cancellation, never a failure to report.
    EXPECT_TRUE(isCancellation(failureOf(second)));
    // No sleeper is left, which shows that the cancellation reached the pass itself and did not
    // just release its callers.
    EXPECT_EQ(clock.sleeperCount(), 0);
    EXPECT_EQ(runs, 1);
}

TEST(PromptResearchSession, aRetryReadsOneServerAgainWithTheEvidenceOfTheOthers)
{
    int currentChecks = 0;
    bool current = true;
    PromptResearchSession::Inputs inputs;
    inputs.question = u"Is the launch still on for March?"_s;
    inputs.allowedServerIDs = { u"notion"_s, u"linear"_s };
    inputs.serverNames = { { u"notion"_s, u"Notion"_s }, { u"linear"_s, u"Linear"_s } };
    inputs.isRecording = true;
    // Reads the local flag on each call, so the test can make the request stale later; the count
    // shows whether it was consulted at all.
    inputs.isCurrent = [&] {
        ++currentChecks;
        return current;
    };
    const auto session = PromptResearchSession::make(inputs);

    // Never allowed: none, without asking the store or the request.
    EXPECT_EQ(runAsync(session->retrying(TaskContext(), u"drive"_s, {})), nullptr);
    EXPECT_EQ(currentChecks, 0);
    // No pass yet: nothing to retry, and none is started.
    EXPECT_EQ(runAsync(session->retrying(TaskContext(), u"linear"_s, {})), nullptr);
    EXPECT_FALSE(session->store.hasStarted());

    // One piece of evidence for each way a retry of "linear" can treat it: notion's is carried
    // over, linear's is dropped because that server is read again, and the third is dropped
    // because its server was not allowed. The last argument, 4, is the omission count, which the
    // retry takes over unchanged.
    const PromptResearchReport report = PromptResearchReport::make(
        {
            evidence(u"read-1"_s, u"notion"_s, u"Falcon ships in March"_s),
            evidence(u"read-2"_s, u"linear"_s, u"Falcon slipped"_s),
            evidence(u"read-3"_s, u"elsewhere"_s, u"Not this request's"_s),
        },
        {}, 4);
    // Returns at once without using a clock, leaving the store with a finished report for the
    // retry to draw on.
    runAsync(session->store.report(
        TaskContext(), true, [report](TaskContext) -> QCoro::Task<PromptResearchReport> { co_return report; }));

    // Redaction terms are given at retry time: "Falcon ships in March" was stored in full and
    // becomes "[redacted] ships in March" in the new session.
    const auto retried = runAsync(session->retrying(TaskContext(), u"linear"_s, { u"Falcon"_s }));
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->allowedServerIDs, QSet<QString> { u"linear"_s });
    // The first attempt's servers are kept beside the narrowed set. Without them, the retry for
    // "notion" further down would be refused, since this session itself may read only "linear".
    EXPECT_EQ(retried->originalAllowedServerIDs, (QSet<QString> { u"notion"_s, u"linear"_s }));
    EXPECT_EQ(retried->serverNames, session->serverNames);
    EXPECT_TRUE(retried->isRecording);
    ASSERT_EQ(retried->seedEvidence.size(), 1);
    EXPECT_EQ(retried->seedEvidence.first().sourceID, u"read-1"_s);
    EXPECT_EQ(retried->seedEvidence.first().text, u"[redacted] ships in March"_s) << "the present terms apply";
    EXPECT_EQ(retried->seedOmissionCount, 4);
    EXPECT_TRUE(retried->externalMaterial());
    EXPECT_FALSE(retried->store.hasStarted());
    // A retry of the retry still answers from the first attempt's servers.
    runAsync(retried->store.report(
        TaskContext(), true, [report](TaskContext) -> QCoro::Task<PromptResearchReport> { co_return report; }));
    EXPECT_TRUE(runAsync(retried->retrying(TaskContext(), u"notion"_s, {})));

    // A request that is no longer current makes the retry throw a cancellation, whereas a server
    // that was not allowed, or a store with no pass, gives null.
    current = false;
    EXPECT_TRUE(isCancellation(failureOf(async::spawn(
        TaskContext(), [&](TaskContext context) { return session->retrying(context, u"linear"_s, {}); }))));
}

TEST(PromptResearchSession, aNewSessionKeepsItsInputsWithinTheirLimits)
{
    PromptResearchSession::Inputs inputs;
    // The two long texts are cut at opposite ends: the question keeps its first 4000 characters,
    // so the x's go, while the local context keeps its last 6000, so the older o's go.
    inputs.question = QString(4000, u'q') + QString(1000, u'x');
    inputs.localContext = QString(1000, u'o') + QString(6000, u'n');
    inputs.selectedInputs = QString(4001, u's');
    inputs.redactionTerms = { u"Project Falcon"_s };
    for (int i = 1; i <= 10; ++i)
        inputs.seedEvidence.append({ u"read-%1"_s.arg(i), u"notion"_s, u"Notion"_s, u"search"_s, 0, std::nullopt,
            u"Project Falcon ships in May"_s });
    inputs.seedOmissionCount = 3;
    const auto session = PromptResearchSession::make(inputs);
    EXPECT_EQ(session->question, QString(4000, u'q'));
    EXPECT_EQ(session->localContext, QString(6000, u'n'));
    EXPECT_EQ(session->selectedInputs.size(), 4000);
    // Of ten pieces the last eight stay, so the first kept is read-3. The two dropped are added to
    // the three omissions already counted, giving 5.
    ASSERT_EQ(session->seedEvidence.size(), 8);
    EXPECT_EQ(session->seedEvidence.first().sourceID, u"read-3"_s);
    EXPECT_EQ(session->seedEvidence.first().text, u"[redacted] ships in May"_s);
    EXPECT_EQ(session->seedOmissionCount, 5);
    EXPECT_TRUE(session->externalMaterial()) << "retained evidence came from outside the call";

    // The limit is held between 600 and 6000: 100 is raised, 10000 is lowered and 601 passes
    // unchanged. A negative omission count becomes 0.
    for (const auto &[given, kept] : { std::pair { 100, 600 }, std::pair { 10000, 6000 }, std::pair { 601, 601 } }) {
        PromptResearchSession::Inputs limited;
        limited.evidenceCharacterLimit = given;
        limited.seedOmissionCount = -4;
        const auto made = PromptResearchSession::make(limited);
        EXPECT_EQ(made->evidenceCharacterLimit, kept) << given;
        EXPECT_EQ(made->seedOmissionCount, 0);
        EXPECT_FALSE(made->externalMaterial());
        // Nothing in these inputs came from outside, so only this call turns the flag on.
        made->markExternalMaterial();
        EXPECT_TRUE(made->externalMaterial());
    }

    PromptResearchSession::Inputs fromCard;
    // A handoff alone does not count as external material; the flag it carries decides.
    fromCard.handoff.emplace(Suggestion {}, QUuid(), false, QSet<QString> {});
    EXPECT_FALSE(PromptResearchSession::make(fromCard)->externalMaterial());
    fromCard.handoff->carriesGoogleData = true;
    EXPECT_TRUE(PromptResearchSession::make(fromCard)->externalMaterial()) << "a card citing connected apps";
}

} // namespace

} // namespace VELMORA_UNITY_ID
