/*
 * Drives the research gateway, the guarded gateway and the output gate against scripted models, so
 * no network is involved. A question enters the gateway under test, which may add a handoff card
 * and a research report before the scripted gateway records what it was sent. The session is the
 * shared state: it holds the inputs, says whether the request is still current and keeps one
 * research pass across repeated calls. Cancelling a task and letting a request go stale are told
 * apart by which pieces still reach the caller.
 */
#include "AI/PromptResearchGateway.h"
#include "AI/PromptResearchScope.h"
#include "AI/PromptResearchSession.h"
#include "AI/ResearchGuardedGateway.h"
#include "GatewayTestSupport.h"
#include "Models/Suggestion.h"
#include "Platform/Async/Clock.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// One gateway under test with its session, scripted model and recorded callbacks. The callbacks
// capture `this`, so an instance must stay where it was built and outlive any call it started.
struct Research
{
    std::shared_ptr<ScriptedGateway> inner = std::make_shared<ScriptedGateway>();
    std::shared_ptr<PromptResearchSession> session;
    std::shared_ptr<PromptResearchGateway> gateway;
    QList<PromptResearchReport> reports;
    int started = 0;
    bool current = true;

    explicit Research(PromptResearchSession::Inputs inputs = {}, std::shared_ptr<ScriptedGateway> answering = {})
    {
        // Without a scripted answer the default gateway stays, so `inner` is non-null either way
        // and tests can read its calls.
        if (answering)
            inner = std::move(answering);
        // Replaces whatever check the inputs carried, so a test makes the request stale by setting
        // `current` to false, even in the middle of a call.
        inputs.isCurrent = [this] { return current; };
        session = PromptResearchSession::make(std::move(inputs));
        PromptResearchGateway::Callbacks callbacks;
        callbacks.onReport = [this](const PromptResearchReport &report) { reports.append(report); };
        callbacks.onResearchStarted = [this] { ++started; };
        gateway = PromptResearchGateway::wrapping(inner, session, std::nullopt, std::move(callbacks));
    }

    // The question is fixed, which lets tests compare the whole user text the model received,
    // additions included.
    StreamOutcome ask(TaskContext context = TaskContext())
    {
        return collect([&](DeltaHandler onDelta) {
            return gateway->streamChat(context, u"system"_s, u"Question?"_s, testModel(u"m"_s), onDelta);
        });
    }
};

// Inputs with one allowed server, so cases built from it differ just in the prompt ID that selects
// the method.
PromptResearchSession::Inputs allowing(std::optional<QString> promptID)
{
    PromptResearchSession::Inputs inputs;
    inputs.question = u"Is the launch on?"_s;
    inputs.promptID = std::move(promptID);
    inputs.allowedServerIDs = { u"notion"_s };
    inputs.serverNames = { { u"notion"_s, u"Notion"_s } };
    return inputs;
}

// A pass that does not apply leaves the question untouched and reports nothing. One that applies
// but has no tools to read with still reports, listing the unsupported gaps, and that report
// follows the question after a blank line.
TEST(PromptResearchGateway, thePassEndsByTheSessionsMethodAndServers)
{
    PromptResearchSession::Inputs none = allowing(std::nullopt);
    // The server's name stays in `serverNames`, so it is the empty allowed list that rules the
    // pass out.
    none.allowedServerIDs.clear();
    const struct
    {
        const char *name;
        PromptResearchSession::Inputs inputs;
        bool reported;
    } cases[] = {
        { "no allowed servers", none, false },
        { "a local-only method", allowing(u"rhetoric"_s), false },
        { "a built-in prompt's method, no read tools", allowing(u"factcheck"_s), true },
        { "the user's own prompt, default method", allowing(u"custom-1"_s), true },
        { "no prompt, default method", allowing(std::nullopt), true },
    };
    for (const auto &c : cases) {
        // A fresh instance per case starts the calls, reports and `started` from zero.
        Research research(c.inputs);
        const StreamOutcome outcome = research.ask();
        EXPECT_EQ(outcome.errorKind(), u"ok"_s) << c.name;
        ASSERT_EQ(research.inner->calls->size(), 1) << c.name;
        const QString user = research.inner->calls->first().user;
        EXPECT_EQ(research.started, 0) << c.name << ": no research model ran";
        if (!c.reported) {
            EXPECT_EQ(user, u"Question?"_s) << c.name;
            EXPECT_TRUE(research.reports.isEmpty()) << c.name;
            // The checks below read the first report, which does not exist here.
            continue;
        }
        ASSERT_EQ(research.reports.size(), 1) << c.name;
        EXPECT_EQ(research.reports.first().gaps, PromptResearchGateway::unsupportedGaps()) << c.name;
        EXPECT_EQ(user, u"Question?\n\n"_s + research.reports.first().rendered()) << c.name;
    }
}

TEST(PromptResearchGateway, everyCallOfARequestAppendsTheCardAndTheOnePassesEvidence)
{
    PromptResearchSession::Inputs inputs = allowing(std::nullopt);
    // Evidence supplied up front must show up in the report's text, checked through "Ships in May"
    // below.
    inputs.seedEvidence
        = { { u"read-1"_s, u"notion"_s, u"Notion"_s, u"search"_s, 0, std::nullopt, u"Ships in May"_s } };
    inputs.handoff.emplace(Suggestion {}, QUuid(), false, QSet<QString> {});
    // Sets the card's text directly, so the expected prompt does not depend on how a suggestion is
    // rendered.
    inputs.handoff->rendered = u"CARD"_s;
    Research research(inputs);
    // Three calls through one gateway give three model calls but one report, and the later calls
    // reuse its text.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(research.ask().errorKind(), u"ok"_s);
    ASSERT_EQ(research.reports.size(), 1) << "one pass for the request";
    ASSERT_EQ(research.inner->calls->size(), 3);
    // The order is question, card, report, with a blank line between neighbours.
    const QString expected = u"Question?\n\nCARD\n\n"_s + research.reports.first().rendered();
    EXPECT_TRUE(research.reports.first().rendered().contains(u"Ships in May"_s));
    for (const ScriptedGateway::Call &call : *research.inner->calls)
        EXPECT_EQ(call.user, expected);

    // A card with nothing researched adds only itself.
    PromptResearchSession::Inputs cardOnly;
    cardOnly.handoff = inputs.handoff;
    Research card(cardOnly);
    card.ask();
    EXPECT_EQ(card.inner->calls->first().user, u"Question?\n\nCARD"_s);
}

// An answer that streams "a", waits a second on `clock` whatever happens to its task, then "b".
std::shared_ptr<ScriptedGateway> pausedAnswer(ManualClock &clock)
{
    return std::make_shared<ScriptedGateway>(
        [&clock](TaskContext, const ScriptedGateway::Call &, DeltaHandler onDelta) -> QCoro::Task<QString> {
            onDelta(u"a"_s);
            // Sleeps on a fresh context instead of the caller's, so a cancel cannot wake it early
            // and "b" is still emitted afterwards. That late piece is what the gateway has to hold
            // back.
            co_await clock.sleep(TaskContext(), std::chrono::seconds(1));
            onDelta(u"b"_s);
            co_return u"ab"_s;
        });
}

// Both runs end in CancellationError. After a cancel the caller has just "a"; after going stale it
// has "a" and "b", since staleness fails the call at its end without muting the stream.
TEST(PromptResearchGateway, nothingStreamsPastACancelAndAStaleRequestStreamsToItsEndButFails)
{
    for (const bool cancel : { true, false }) {
        ManualClock clock;
        Research research({}, pausedAnswer(clock));
        QStringList deltas;
        const auto call = async::spawn(TaskContext(), [&](TaskContext context) {
            return research.gateway->streamChat(
                context, u"s"_s, u"u"_s, testModel(u"m"_s), [&deltas](const QString &piece) { deltas.append(piece); });
        });
        // Once the sleeper is registered, "a" is out and "b" is not. Cancelling or advancing the
        // clock sooner would test a different moment, or leave the sleep with nothing to wake it.
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
        if (cancel)
            call.cancel();
        else
            research.current = false;
        clock.advance(std::chrono::seconds(1));
        EXPECT_THROW(runAsync(call.value()), CancellationError);
        EXPECT_EQ(deltas, (cancel ? QStringList { u"a"_s } : QStringList { u"a"_s, u"b"_s }));
    }
}

TEST(PromptResearchGateway, theAnswerCallRunsWithTheSessionBoundAndItsOutsideMaterial)
{
    // Optionals tell a model that never ran (empty) from one that ran and saw false.
    std::optional<bool> bound;
    std::optional<bool> google;
    auto inner = std::make_shared<ScriptedGateway>(
        [&](TaskContext context, const ScriptedGateway::Call &, DeltaHandler) -> QCoro::Task<QString> {
            bound = PromptResearchScope::sessionBound.get(context);
            google = PromptResearchOrigins::carriesGoogleData.get(context);
            co_return u"ok"_s;
        });
    Research research({}, inner);
    // Marked before the call, because the answer's context is expected to carry the flag as the
    // model reads it.
    research.session->markExternalMaterial();
    EXPECT_EQ(research.ask().answer, u"ok"_s);
    EXPECT_EQ(bound, true);
    EXPECT_EQ(google, true);
}

// The check runs on both sides of the turn. The first call reaches the model, turns stale during
// the answer and throws, so the count is 1; the second throws before sending, so it stays 1.
TEST(ResearchGuardedGateway, aTurnCountsOnlyWhileTheRequestIsCurrentBeforeAndAfterIt)
{
    bool current = true;
    PromptResearchSession::Inputs inputs;
    inputs.isCurrent = [&] { return current; };
    const auto session = PromptResearchSession::make(inputs);
    auto inner = std::make_shared<ScriptedGateway>(
        [&](TaskContext, const ScriptedGateway::Call &, DeltaHandler) -> QCoro::Task<QString> {
            current = false; // the request moved on while the model answered
            co_return u"answered"_s;
        });
    ResearchGuardedGateway guarded(inner, session);
    EXPECT_THROW(
        runAsync(guarded.streamChat(TaskContext(), u"s"_s, u"u"_s, testModel(u"m"_s), nullptr)), CancellationError);
    EXPECT_EQ(inner->calls->size(), 1);
    EXPECT_THROW(
        runAsync(guarded.streamChat(TaskContext(), u"s"_s, u"u"_s, testModel(u"m"_s), nullptr)), CancellationError);
    EXPECT_EQ(inner->calls->size(), 1) << "a stale request sends no turn";

    // The guard asks `isCurrent` afresh, so the same session accepts turns again.
    current = true;
    auto echo = std::make_shared<ScriptedGateway>();
    ResearchGuardedGateway longForm(echo, session);
    bool usage = false;
    // The overload with a split prompt must pass the guard too: "prefix " and "suffix" arrive
    // joined, with the limit of 50 intact.
    runAsync(longForm.streamChat(
        TaskContext(), u"s"_s, u"prefix "_s, u"suffix"_s, {}, testModel(u"m"_s), 50,
        [&](const TokenUsage &) { usage = true; }, nullptr));
    ASSERT_EQ(echo->calls->size(), 1);
    EXPECT_EQ(echo->calls->first().user, u"prefix suffix"_s);
    EXPECT_EQ(echo->calls->first().maxOutputTokens, 50);
    EXPECT_FALSE(usage);
}

TEST(PromptResearchOutputGate, forwardsUntilClosedAndAForwardMayCloseIt)
{
    QStringList forwarded;
    // Declared before it is built so the callback can reach the gate through it; the callback
    // first runs in `pass`, when the pointer is set.
    std::unique_ptr<PromptResearchOutputGate> gate;
    gate = std::make_unique<PromptResearchOutputGate>([&](const QString &delta) {
        forwarded.append(delta);
        if (delta == u"stop"_s)
            gate->close();
    });
    // "a" goes through, "stop" is forwarded and closes the gate from inside its own callback, and
    // "late" is dropped.
    for (const QString &delta : { u"a"_s, u"stop"_s, u"late"_s })
        gate->pass(delta);
    // Closing a gate that is already closed changes nothing, and later pieces stay blocked.
    gate->close();
    gate->pass(u"later"_s);
    EXPECT_EQ(forwarded, (QStringList { u"a"_s, u"stop"_s }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
