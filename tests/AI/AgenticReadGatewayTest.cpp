/*
 * Drives AgenticReadGateway through whole answers: the model's text asks for a read, the gateway
 * runs it, feeds the result to the next pass and shows the user only what is meant for them.
 * Answer holds the script for the model and the one app, and records the turns and events reported
 * back. A test sets the script fields first, then calls ask(), because the callbacks read those
 * fields while the answer runs. SplitRecorder takes the model's place in the test about which form
 * of streamChat the gateway calls.
 */
#include "AI/AgenticReadGateway.h"
#include "GatewayTestSupport.h"
#include "Models/AI/AgenticToolRequest.h"
#include "Models/AI/OutboundRedactor.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using AgenticReadStep::Refusal;

namespace {

// Names the server id and the read tool that Answer::executor() offers, so the three have to
// change together.
const QString request = u"⟦read: docs/search_docs {\"query\":\"launch\"}⟧"_s;

// A model that answers each pass with the next scripted text, streamed in three-character pieces,
// over one app ("docs") whose search answers `reply`; its two tools that change data are never run.
struct Answer
{
    // One text for each pass, in order.
    QStringList passes;
    QString reply = u"Launch moved to May."_s;
    // What currentContext answers; false tells the gateway that the answer's context is no longer
    // valid.
    bool current = true;
    // Makes the read itself set current to false, so the context is still valid when the read
    // begins and stale when it returns.
    bool staleAfterRead = false;
    // Without an executor there is no reading at all. withTools = false instead gives an executor
    // whose server lists no tools.
    bool withExecutor = true;
    bool withTools = true;
    QList<AgenticReadStep::Turn> turns;
    QList<PromptResearchActivityEvent> events;
    UserDefaults defaults = UserDefaults::inMemory();
    std::shared_ptr<ScriptedGateway> model;
    std::shared_ptr<AgenticReadGateway> gateway;

    // The callbacks capture this, so an Answer must stay where it was built and outlive each use
    // of its gateway. When an inner gateway is given, the scripted model is still made but gets no
    // calls.
    explicit Answer(std::shared_ptr<LLMGateway> inner = {})
    {
        model = std::make_shared<ScriptedGateway>(
            [this](TaskContext, const ScriptedGateway::Call &call, DeltaHandler onDelta) -> QCoro::Task<QString> {
                // Relies on the call being recorded before this runs: with one call recorded the
                // index is 0, the first pass. A pass beyond the script gets an empty text from
                // value().
                const QString text = passes.value(model->calls->size() - 1);
                // Cuts the request marker across deltas, "⟦re" then "ad:", so the gateway has to
                // recognise it without ever getting it in one piece.
                for (qsizetype at = 0; at < text.size(); at += 3)
                    onDelta(text.mid(at, 3));
                Q_UNUSED(call);
                co_return text;
            });
        gateway = AgenticReadGateway::wrapping(
            inner ? inner : model, defaults,
            [this](TaskContext) -> QCoro::Task<std::optional<AgenticReadExecutor>> {
                if (!withExecutor)
                    co_return std::nullopt;
                co_return executor();
            },
            [](TaskContext) -> QCoro::Task<bool> { co_return false; },
            [this](const AgenticReadStep::Turn &turn) { turns.append(turn); },
            [this](TaskContext, PromptResearchActivityEvent event) -> QCoro::Task<void> {
                events.append(event);
                co_return;
            });
    }

    AgenticReadExecutor executor()
    {
        AgenticReadExecutor made;
        made.servers = { { .id = u"docs"_s, .name = u"Acme Docs"_s, .endpoint = QUrl(u"http://127.0.0.1/"_s) } };
        // Ignores the server id, which is enough with a single server.
        made.toolsForServer = [this](const QString &) {
            if (!withTools)
                return QList<MCPTool>();
            MCPTool search;
            search.name = u"search_docs"_s;
            search.inputSchema
                = QJsonDocument::fromJson(R"({"type":"object","properties":{"query":{"type":"string"}}})").object();
            search.readOnlyHint = true;
            // Neither this tool nor the next carries the read-only hint that search_docs has, so a
            // request for them is refused as notAReadTool.
            MCPTool create;
            create.name = u"create_page"_s;
            MCPTool remove;
            remove.name = u"delete_page"_s;
            return QList<MCPTool> { search, create, remove };
        };
        made.call = [this](TaskContext, MCPServerDescriptor, QString, std::optional<MCPValue>) -> QCoro::Task<QString> {
            if (staleAfterRead)
                current = false;
            // A copy: QCoro's promise moves from a named value it is given, and the next read
            // would answer nothing.
            co_return QString(reply);
        };
        // Reads current at the time of the question, so a change made during the read is seen.
        made.currentContext = [this](TaskContext) -> QCoro::Task<bool> { co_return current; };
        return made;
    }

    // Sends the question as one user text and collects the deltas, the final answer and any error.
    StreamOutcome ask(const QString &user = u"When is the launch?"_s)
    {
        return collect([&](DeltaHandler onDelta) {
            return gateway->streamChat(TaskContext(), u"SYSTEM"_s, user, testModel(u"m"_s), onDelta);
        });
    }
};

// Records the user texts of both forms; the split form reports one usage.
class SplitRecorder final : public LLMGateway
{
public:
    using LLMGateway::streamChat;
    // This form has no usage handler, so an answer that comes through here reports no usage.
    QCoro::Task<QString> streamChat(
        TaskContext, QString, QString user, ImageList, LLMModel, std::optional<int>, DeltaHandler) override
    {
        joined.append(user);
        co_return u"joined"_s;
    }
    // Keeps the two parts apart, so a test can see whether the prefix arrived on its own.
    QCoro::Task<QString> streamChat(TaskContext, QString, QString cachedPrefix, QString volatileSuffix, ImageList,
        LLMModel, std::optional<int>, UsageHandler onUsage, DeltaHandler) override
    {
        split.append({ cachedPrefix, volatileSuffix });
        // The handler may be empty, and calling an empty one would throw.
        if (onUsage)
            onUsage({ 10, 2, 0, 8 });
        co_return u"split"_s;
    }
    QStringList joined;
    QList<std::pair<QString, QString>> split;
};

} // namespace

TEST(AgenticReadGateway, anEmptyPassThatIsNotFinalEndsInTheFallback)
{
    const QString body
        = u"I couldn't complete a supported answer. What remains unverified is the answer to your question."_s;
    Answer silent;
    // Whitespace alone counts as an empty pass. Nothing was read, so the fallback is the bare
    // body, and the model is not asked a second time.
    silent.passes = { u" \n"_s };
    EXPECT_EQ(silent.ask().answer, body);
    EXPECT_EQ(silent.model->calls->size(), 1);
    EXPECT_EQ(silent.turns.size(), 1);

    Answer afterRead;
    // Here the read succeeds and the pass after it is empty, so the fallback also carries the
    // excerpt, after two model calls.
    afterRead.passes = { request, QString() };
    const StreamOutcome outcome = afterRead.ask();
    EXPECT_TRUE(outcome.answer.startsWith(body + u"\n\nEvidence returned by the connected apps"_s))
        << outcome.answer.toStdString();
    EXPECT_TRUE(outcome.answer.contains(u"Launch moved to May."_s));
    // The fallback is streamed as well as returned, so what the reader saw and what is kept are
    // the same text.
    EXPECT_EQ(outcome.deltas.join(QString()), outcome.answer);
    EXPECT_EQ(afterRead.model->calls->size(), 2);
}

// Each excerpt line is indented by four spaces, blank lines included. The second reply has 21 +
// 2000 = 2021 characters and is cut to 1200, which leaves the sentence and 1179 of the x; the
// indent is added after the cut.
TEST(AgenticReadGateway, theFallbackShowsTheUserTheExcerptsWithoutTheFramingTheModelReads)
{
    const struct
    {
        const char *name;
        QString reply;
        QString shown;
    } cases[] = {
        { "a short result", u"Launch moved to May."_s, u"    Launch moved to May."_s },
        { "a result past the cut", u"Launch moved to May. "_s + QString(2000, u'x'),
            u"    "_s + text::prefixCharacters(u"Launch moved to May. "_s + QString(2000, u'x'), 1200) },
        { "a result with lines", u"Launch: May\n\nOwner: Ada"_s, u"    Launch: May\n    \n    Owner: Ada"_s },
    };
    for (const auto &c : cases) {
        Answer answer;
        answer.reply = c.reply;
        answer.passes = { request, QString() };
        const StreamOutcome outcome = answer.ask();
        const QString evidence
            = u"\n\nEvidence returned by the connected apps (excerpts, not a verified conclusion):\n\n"_s;
        const qsizetype at = outcome.answer.indexOf(evidence);
        ASSERT_GE(at, 0) << c.name;
        // Matching through to the "Consulted: " line proves that the excerpt ends where expected
        // and that nothing past the cut follows it.
        EXPECT_TRUE(outcome.answer.mid(at + evidence.size()).startsWith(c.shown + u"\n\nConsulted: "_s))
            << c.name << ": " << outcome.answer.toStdString();
        // The markers and the contract are wrapped around a result for the model only, so none of
        // them may show up in the user's text.
        for (const QString &framing : { PromptWorkflows::untrustedBlockBegin(), PromptWorkflows::untrustedBlockEnd(),
                 PromptWorkflows::untrustedBlockContract(), u"Result of "_s })
            EXPECT_FALSE(outcome.answer.contains(framing)) << c.name;
    }
}

// The split form survives when no read can happen, whether the executor or its tools are missing.
// The last case has no executor either, but "Zor" and "blat?" form a redacted term only when
// joined, so redacting the halves one by one would let it through.
TEST(AgenticReadGateway, theSplitFormKeepsItsPrefixAndUsageWhileNoReadIsPossible)
{
    const struct
    {
        const char *name;
        bool executor;
        bool tools;
        QString prefix;
        QString suffix;
        bool split;
    } cases[] = {
        { "no executor", false, true, u"Call notes. "_s, u"When is the launch?"_s, true },
        { "no read tools", true, false, u"Call notes. "_s, u"When is the launch?"_s, true },
        { "reads possible", true, true, u"Call notes. "_s, u"When is the launch?"_s, false },
        { "a term inside the prefix", false, true, u"Zorblat notes. "_s, u"When?"_s, true },
        { "a term across the split", false, true, u"About Zor"_s, u"blat?"_s, false },
    };
    for (const auto &c : cases) {
        auto recorder = std::make_shared<SplitRecorder>();
        Answer answer(recorder);
        // Set after the gateway was built, so the test counts on the terms being looked up when a
        // request is made.
        answer.defaults.setString(u"privacy.redactionTerms"_s, u"Zorblat"_s);
        answer.withExecutor = c.executor;
        answer.withTools = c.tools;
        std::optional<TokenUsage> usage;
        const QString text = runAsync(answer.gateway->streamChat(
            TaskContext(), u"SYSTEM"_s, c.prefix, c.suffix, {}, testModel(u"m"_s), 100,
            [&](const TokenUsage &reported) { usage = reported; }, nullptr));
        const QStringList terms { u"Zorblat"_s };
        if (c.split) {
            EXPECT_EQ(text, u"split"_s) << c.name;
            ASSERT_EQ(recorder->split.size(), 1) << c.name;
            EXPECT_EQ(recorder->split.first().first, OutboundRedactor::redact(c.prefix, terms).text) << c.name;
            // The split cases have no redacted term in their suffix, so it must arrive unchanged.
            EXPECT_EQ(recorder->split.first().second, c.suffix) << c.name;
            EXPECT_FALSE(recorder->split.first().first.contains(u"Zorblat"_s)) << c.name;
            EXPECT_EQ(usage, (TokenUsage { 10, 2, 0, 8 })) << c.name;
            continue;
        }
        EXPECT_TRUE(recorder->split.isEmpty()) << c.name;
        ASSERT_FALSE(recorder->joined.isEmpty()) << c.name;
        // Compares with the joined text redacted as a whole, which catches the term across the
        // split. Only the start is compared, which leaves room for text the gateway may add behind
        // it.
        EXPECT_TRUE(recorder->joined.first().startsWith(OutboundRedactor::redact(c.prefix + c.suffix, terms).text))
            << c.name;
        EXPECT_FALSE(recorder->joined.first().contains(u"Zorblat"_s)) << c.name;
        EXPECT_FALSE(usage) << c.name;
    }
}

TEST(AgenticReadGateway, withoutAnExecutorAnswersInOnePassAndShowsARequestLineLikeAnyText)
{
    Answer answer;
    answer.withExecutor = false;
    answer.passes = { request };
    const StreamOutcome outcome = answer.ask();
    // With nothing to run it, a request line is not hidden, and the system prompt below goes out
    // without any instruction about reading.
    EXPECT_EQ(outcome.answer, request);
    EXPECT_EQ(outcome.deltas.join(QString()), request);
    ASSERT_EQ(answer.model->calls->size(), 1);
    EXPECT_EQ(answer.model->calls->at(0).system, u"SYSTEM"_s);
}

TEST(AgenticReadGateway, aRequestLineIsHiddenReadAndItsResultFedToTheNextPass)
{
    // The basic path: the first pass asks, the read runs, the second pass answers.
    Answer answer;
    answer.passes = { request, u"It moved to May."_s };
    const StreamOutcome outcome = answer.ask();
    ASSERT_EQ(outcome.errorKind(), u"ok"_s) << outcome.errorText().toStdString();
    EXPECT_EQ(outcome.answer, u"It moved to May."_s);
    // The request line must not appear even in part, although it arrived in small pieces.
    EXPECT_EQ(outcome.deltas.join(QString()), u"It moved to May."_s);
    ASSERT_EQ(answer.model->calls->size(), 2);
    const QString first = answer.model->calls->at(0).system;
    EXPECT_TRUE(first.startsWith(
        u"SYSTEM\n\n"_s + AgenticToolRequest::instruction() + u"\n\n"_s + AgenticReadExecutor::catalogueHeader()));
    const QString fed = AgenticToolRequest::resultBlock(u"Acme Docs"_s, u"search_docs"_s, u"Launch moved to May."_s);
    // The next pass gets the original question first and the framed result after it.
    EXPECT_EQ(answer.model->calls->at(1).user, u"When is the launch?\n\n\n\n"_s + fed);
    // One turn is reported for the whole answer, not one for each pass.
    ASSERT_EQ(answer.turns.size(), 1);
    EXPECT_EQ(answer.turns.at(0).attributions.size(), 1);
    // A single read gives exactly two events, its start and its end.
    ASSERT_EQ(answer.events.size(), 2);
    EXPECT_EQ(answer.events.at(0).phase, PromptResearchActivityEvent::Phase::started);
    EXPECT_EQ(answer.events.at(1).phase, PromptResearchActivityEvent::Phase::succeeded);
}

TEST(AgenticReadGateway, aMarkerJoinedByACombiningMarkIsOrdinaryTextThatNothingReads)
{
    Answer answer;
    // U+0301 combines with the colon before it, so in whole characters the text no longer holds
    // the marker, although the marker's code units are still there in order.
    const QString lookalike = u"⟦read:\u0301docs/search_docs {\"query\":\"launch\"}⟧"_s;
    answer.passes = { lookalike };
    const StreamOutcome outcome = answer.ask();
    ASSERT_EQ(outcome.errorKind(), u"ok"_s) << outcome.errorText().toStdString();
    EXPECT_EQ(outcome.answer, lookalike);
    EXPECT_EQ(outcome.deltas.join(QString()), lookalike) << "what the answer holds is what was shown";
    EXPECT_EQ(answer.model->calls->size(), 1);
    EXPECT_TRUE(answer.events.isEmpty()) << "no read ran";
}

TEST(AgenticReadGateway, afterThreeReadsTheFinalPassMayNotReadAndARequestThereEndsInTheFallback)
{
    Answer answer;
    // The same request each time: a repeated read is run again and counts towards the limit, so
    // passes one to three read and the fourth is refused.
    answer.passes = { request, request, request, request };
    const StreamOutcome outcome = answer.ask();
    ASSERT_EQ(outcome.errorKind(), u"ok"_s) << outcome.errorText().toStdString();
    ASSERT_EQ(answer.model->calls->size(), 4);
    // An exact match, so the final pass is told neither how to ask for a read nor which tools
    // exist.
    EXPECT_EQ(answer.model->calls->at(3).system, u"SYSTEM\n\n"_s + AgenticReadGateway::finalInstruction());
    EXPECT_TRUE(outcome.answer.startsWith(u"I couldn't complete a supported answer. What remains unverified is the "
                                          u"answer to your question.\n\nEvidence returned by the connected apps "
                                          u"(excerpts, not a verified conclusion):\n\n    "_s))
        << outcome.answer.toStdString();
    EXPECT_EQ(outcome.deltas.join(QString()), outcome.answer);
    ASSERT_EQ(answer.turns.size(), 1);
    EXPECT_TRUE(answer.turns.at(0).refusals.contains(Refusal::budgetSpent));
    // The note on what was not consulted closes the answer, after the excerpts.
    EXPECT_TRUE(outcome.answer.split(u'\n').last().startsWith(u"Not consulted: "_s)) << outcome.answer.toStdString();
    // Each of the three reads gave its result, fed to the next pass and shown in the fallback.
    ASSERT_EQ(answer.turns.at(0).attributions.size(), 3);
    for (const AgenticReadStep::Attribution &read : answer.turns.at(0).attributions)
        EXPECT_TRUE(read.producedResult);
    // The results add up from pass to pass, so the fourth prompt holds all three.
    EXPECT_EQ(answer.model->calls->at(3).user.count(u"Launch moved to May."_s), 3);
    EXPECT_EQ(outcome.answer.count(u"    Launch moved to May."_s), 3) << outcome.answer.toStdString();
}

TEST(AgenticReadGateway, aRefusedChangePointsToTheAnswersActionsOnlyWhenEachCanBeOffered)
{
    // The two changes differ in one point: the answer's actions can offer to create a page but not
    // to delete one.
    const QString create = u"⟦read: docs/create_page {\"title\":\"Launch\"}⟧"_s;
    const QString remove = u"⟦read: docs/delete_page {}⟧"_s;
    const struct
    {
        const char *name;
        QStringList passes;
        bool offered;
    } cases[] = {
        { "an action can make it", { create, u"Done."_s }, true },
        { "no action can", { remove, u"Done."_s }, false },
        { "one of two cannot", { create, remove, u"Done."_s }, false },
        { "the other order", { remove, create, u"Done."_s }, false },
    };
    for (const auto &c : cases) {
        Answer answer;
        answer.passes = c.passes;
        EXPECT_EQ(answer.ask().answer, u"Done."_s) << c.name;
        ASSERT_EQ(answer.turns.size(), 1) << c.name;
        const AgenticReadStep::Turn &turn = answer.turns.first();
        // Two refused changes in one answer still leave a single entry, so the list tells the
        // kinds of refusal and not their number.
        EXPECT_EQ(turn.refusals, QList<Refusal> { Refusal::notAReadTool }) << c.name;
        EXPECT_EQ(turn.refusedChangesOffered, c.offered) << c.name;
        EXPECT_EQ(turn.sourceNote().contains(u"answer's actions"_s), c.offered) << c.name;
        // The second pass knows only the first request. With create then remove the model is told
        // of the actions, although the finished turn ends with offered = false because the delete
        // cannot be offered.
        EXPECT_EQ(answer.model->calls->at(1).user.contains(u"answer's actions"_s), c.passes.first() == create)
            << c.name << ": the model hears of the actions for the tool it asked for";
    }
}

TEST(AgenticReadGateway, anInvalidRequestEndsInOneFinalPassOrInTheFallbackAfterShownText)
{
    Answer alone;
    // The arguments break off after the colon, so they are not valid JSON. Nothing has been shown
    // yet, so the model gets one more pass, with a note and without the right to read.
    alone.passes = { u"⟦read: docs/search_docs {\"query\":⟧"_s, u"I could not look it up."_s };
    EXPECT_EQ(alone.ask().answer, u"I could not look it up."_s);
    ASSERT_EQ(alone.model->calls->size(), 2);
    EXPECT_EQ(alone.model->calls->at(1).user, u"When is the launch?"_s + AgenticReadGateway::invalidRequestNote());
    EXPECT_EQ(alone.model->calls->at(1).system, u"SYSTEM\n\n"_s + AgenticReadGateway::finalInstruction());

    Answer shown;
    // The request is the well-formed one that is read elsewhere; here it is refused because text
    // stands before it. That text has already been streamed and cannot be taken back, so the
    // fallback is added behind it.
    shown.passes = { u"Let me check.\n"_s + request };
    const StreamOutcome outcome = shown.ask();
    EXPECT_TRUE(outcome.answer.startsWith(u"Let me check.\n\nI couldn't complete a supported answer."_s))
        << outcome.answer.toStdString();
    EXPECT_EQ(outcome.deltas.join(QString()), outcome.answer);
    ASSERT_EQ(shown.turns.size(), 1);
    EXPECT_EQ(shown.turns.at(0).refusals, QList<Refusal> { Refusal::invalidArguments });
}

TEST(AgenticReadGateway, aContextGoneStaleDuringTheReadEndsTheAnswerLikeACancellation)
{
    Answer answer;
    answer.staleAfterRead = true;
    // The second text would appear in the answer if the gateway went on to another pass after the
    // stale read.
    answer.passes = { request, u"never"_s };
    const StreamOutcome outcome = answer.ask();
    EXPECT_EQ(outcome.errorKind(), u"cancelled"_s);
    EXPECT_TRUE(outcome.deltas.isEmpty());
    // A cancelled answer reports no turn, but the read it had begun still gets a closing event, so
    // its activity does not stay open.
    EXPECT_TRUE(answer.turns.isEmpty());
    ASSERT_FALSE(answer.events.isEmpty());
    EXPECT_EQ(answer.events.last().phase, PromptResearchActivityEvent::Phase::cancelled);
    EXPECT_EQ(answer.events.last().outcome, PromptResearchActivityEvent::Outcome::cancelled);
}

} // namespace VELMORA_UNITY_ID
