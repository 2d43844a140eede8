/*
 * Runs connected-app reads end to end against a reference MCP server in a Node peer. A connection
 * manager builds an executor that is a snapshot of its servers, tools, account and settings; the
 * first tests change one of these and check that the same executor stops holding and that its
 * reads fail. The later tests put that executor behind a research gateway with a scripted model: a
 * research pass asks for a read, its evidence goes into a report, and the report is added to the
 * answer model's prompt. The peer process is shared, while connections and settings belong to one
 * `Connected`.
 */
#include "AI/GatewayTestSupport.h"
#include "AI/PromptResearchGateway.h"
#include "AI/PromptResearchSession.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/AI/AgenticToolRequest.h"
#include "Platform/Async/Clock.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The reference server connected as a custom app under Ada's account (`account` is asked at
// each account check, so a test can switch it).
struct Connected
{
    // The manager gets a copy of this, yet tests write here later and expect it to react, so both
    // copies have to share one store.
    UserDefaults defaults = UserDefaults::inMemory();
    MCPTokenAccountScope account = MCPTokenAccountScope::account(u"ada"_s);
    MCPServerDescriptor server;
    // Declared last so that it is destroyed first, while the `account` its scope provider reads
    // still exists.
    std::unique_ptr<MCPConnectionManager> manager;

    explicit Connected(const QUrl &endpoint)
    {
        server.id = u"custom-0c0ffee0"_s;
        server.name = u"Everything"_s;
        server.endpoint = endpoint;
        server.isCustom = true;
        MCPConnectionFixture::Options options;
        options.scope = account;
        // Captures `this`, so a `Connected` has to stay where it was built: a moved one would
        // leave the manager asking the old object. `scope` above is the account at the start, and
        // this is the account now.
        options.scopeProvider = [this] { return account; };
        options.connectsLive = true;
        options.defaults = defaults;
        manager = MCPConnectionFixture::make(std::move(options));
        MCPConnectionFixture::setCatalog(*manager, { server });
        // Waits for the attempt to end, so a test can build an executor right after construction.
        // The constructor does not check the result; a test sees it in the state or in whether it
        // gets an executor.
        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
    }

    // Names the server by its display name, as a model's request does, not by its id. Refusals and
    // failures come back as fields of the outcome, whereas the executor's `call` throws.
    AgenticReadOutcome read(const AgenticReadExecutor &executor, const QString &tool, const QByteArray &arguments)
    {
        return runAsync(executor.perform(
            TaskContext(), { server.name, tool, QString(), MCPValue::parse(arguments) }, {}, 0, false));
    }
};

SharedLoopbackPeer &everything()
{
    // Created at first use and kept until the process ends. Each test calls `start` itself with
    // the same arguments, so a test can run alone and in any order.
    static SharedLoopbackPeer peer;
    return peer;
}

TEST(MCPAgenticReads, anAnswerReadsTheReferenceServerThroughItsSnapshot)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    Connected app(everything().url(u"/mcp"_s));
    ASSERT_TRUE(app.manager->state(app.server.id).isConnected());
    // Kept for the whole test: the later checks put their questions to this one snapshot, while
    // each new `makeAgenticReadExecutor` shows whether one would be built at that moment.
    const std::optional<AgenticReadExecutor> executor = app.manager->makeAgenticReadExecutor();
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->servers, QList<MCPServerDescriptor> { app.server });
    EXPECT_TRUE(runAsync(executor->currentContext(TaskContext())));

    const AgenticReadOutcome sum = app.read(*executor, u"get-sum"_s, R"({"a":2,"b":3})");
    ASSERT_TRUE(sum.feedback);
    EXPECT_TRUE(sum.feedback->contains(u"The sum of 2 and 3 is 5."_s)) << qPrintable(*sum.feedback);
    EXPECT_EQ(sum.attribution, (AgenticReadStep::Attribution { u"get-sum"_s, u"Everything"_s, true, std::nullopt }));
    // The echo changes nothing an answer's action could offer: the model is not told to look there.
    const AgenticReadOutcome echo = app.read(*executor, u"echo"_s, R"({"message":"hi"})");
    // A refusal is an ordinary outcome with text for the model, not an error: `feedback` is set
    // although the tool did not run.
    EXPECT_EQ(echo.refusal, AgenticReadStep::Refusal::notAReadTool);
    EXPECT_FALSE(echo.changeOffered);
    ASSERT_TRUE(echo.feedback);
    EXPECT_TRUE(echo.feedback->contains(u"so it was not run."_s)) << qPrintable(*echo.feedback);
    EXPECT_FALSE(echo.feedback->contains(u"actions"_s)) << qPrintable(*echo.feedback);
    // Refused for its schema, a different reason from that of `echo`, even though the argument is
    // well-formed JSON.
    EXPECT_EQ(app.read(*executor, u"get-resource-links"_s, R"({"count":1})").refusal,
        AgenticReadStep::Refusal::unsupportedSchema);

    // Muted after the build: the snapshot no longer holds and its reads fail.
    app.defaults.setStringList(u"apps.muted"_s, { u"mcp:"_s + app.server.id });
    EXPECT_FALSE(runAsync(executor->currentContext(TaskContext())));
    EXPECT_EQ(app.read(*executor, u"get-sum"_s, R"({"a":2,"b":3})").failure, AgenticReadStep::Failure::failed);
    // The result is an empty optional, not an executor with an empty server list, so callers can
    // test it directly.
    EXPECT_FALSE(app.manager->makeAgenticReadExecutor()) << "no executor without a server to offer";
    app.defaults.setStringList(u"apps.muted"_s, {});
    // Unmuting makes the same snapshot hold again. Validity is worked out from the current
    // settings at each ask and is not latched by the earlier failure.
    EXPECT_TRUE(runAsync(executor->currentContext(TaskContext())));

    // Disconnected: signed in but not connected is not offered, and the old snapshot fails.
    app.manager->disconnectServer(app.server, app.manager->captureLifecycleActionLease(app.server));
    EXPECT_FALSE(runAsync(executor->currentContext(TaskContext())));
    EXPECT_FALSE(app.manager->makeAgenticReadExecutor());
}

// The code of the connector error `read` throws; none when it returns or throws another error.
std::optional<MCPConnectionError::Code> connectorErrorOf(const std::function<QString()> &read)
{
    // The text `read` returns is dropped. A normal return and a foreign error both give `nullopt`,
    // so a comparison with an expected code fails in either case and the exception does not end
    // the test.
    try {
        read();
    } catch (const MCPConnectionError &error) {
        return error.code();
    } catch (...) { }
    return std::nullopt;
}

// Each case gets its own connection and executor, because `move` spoils both. The checks after the
// move are the same for all cases.
TEST(MCPAgenticReads, aSnapshotStopsHoldingOnceWhatItWasMadeFromMoves)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    // Edits a copy of the cached tool list and sets it back whole, so the manager learns of the
    // change through `setTools` and not by its cache being altered underneath it.
    const auto rediscovered = [](Connected &app, const std::function<void(QList<MCPTool> &)> &edit) {
        QList<MCPTool> tools = app.manager->toolCache().value(app.server.id);
        edit(tools);
        MCPConnectionFixture::setTools(*app.manager, app.server.id, tools);
    };
    // The inner lambda copies `name`, since it is used after the call that received the parameter
    // has returned.
    const auto named = [](const QString &name) { return [name](const MCPTool &tool) { return tool.name == name; }; };
    const struct
    {
        const char *name;
        std::function<void(Connected &)> move;
    } cases[] = {
        { "the tool's schema changed",
            [&](Connected &app) {
                rediscovered(app, [&](QList<MCPTool> &tools) {
                    const auto sum = std::find_if(tools.begin(), tools.end(), named(u"get-sum"_s));
                    // An ASSERT inside a lambda leaves only that lambda. If the tool were missing,
                    // the unchanged list would be set back and the checks in the loop would then
                    // fail.
                    ASSERT_NE(sum, tools.end());
                    // Only `a` is left, while the reads in the loop still send `a` and `b`. The
                    // tool holds its schema both as a JSON object and as an `MCPValue`, so both
                    // are replaced to keep them in agreement.
                    const QByteArray changed = R"({"type":"object","properties":{"a":{"type":"number"}}})";
                    sum->inputSchema = QJsonDocument::fromJson(changed).object();
                    sum->listedInputSchema = MCPValue::parse(changed);
                });
            } },
        { "the tool was removed",
            [&](Connected &app) {
                rediscovered(app, [&](QList<MCPTool> &tools) { tools.removeIf(named(u"get-sum"_s)); });
            } },
        { "another account signed in",
            [](Connected &app) {
                // The account is switched before the manager is told, so that an account check
                // made while it handles the change already gets the new one.
                app.account = MCPTokenAccountScope::account(u"grace"_s);
                app.manager->handleAccountContextChanged();
            } },
        { "another server connected after the snapshot",
            [](Connected &app) {
                // Same endpoint but another id and name. The first server is untouched and stays
                // in the catalogue, so this shows that an addition alone is enough to end a
                // snapshot.
                MCPServerDescriptor second = app.server;
                second.id = u"custom-5eed5eed"_s;
                second.name = u"Everything Again"_s;
                MCPConnectionFixture::setCatalog(*app.manager, { app.server, second });
                runAsync(app.manager->connectServer(
                    TaskContext(), second, app.manager->captureLifecycleActionLease(second)));
                ASSERT_TRUE(app.manager->state(second.id).isConnected());
            } },
    };
    for (const auto &c : cases) {
        Connected app(everything().url(u"/mcp"_s));
        const std::optional<AgenticReadExecutor> executor = app.manager->makeAgenticReadExecutor();
        ASSERT_TRUE(executor) << c.name;
        // The snapshot has to hold before the move, otherwise the false after it would prove
        // nothing about the move.
        ASSERT_TRUE(runAsync(executor->currentContext(TaskContext()))) << c.name;
        c.move(app);
        EXPECT_FALSE(runAsync(executor->currentContext(TaskContext()))) << c.name;
        const AgenticReadOutcome sum = app.read(*executor, u"get-sum"_s, R"({"a":2,"b":3})");
        EXPECT_EQ(sum.failure, AgenticReadStep::Failure::failed) << c.name;
        // Missing feedback passes here too; what must not appear is the sum itself.
        EXPECT_FALSE(sum.feedback.value_or(QString()).contains(u"The sum of 2 and 3"_s)) << c.name;
        // `call` reports by throwing where `perform` returned an outcome, and the code has to be
        // the one for a changed connection, not just any error.
        EXPECT_EQ(connectorErrorOf([&] {
            return runAsync(
                executor->call(TaskContext(), app.server, u"get-sum"_s, MCPValue::parse(R"({"a":2,"b":3})")));
        }),
            MCPConnectionError::Code::connectionChanged)
            << c.name;
    }
}

// A TCP relay to a local port that, while holding, keeps what the far side answers instead of
// passing it on: a read can be caught after the server answered and before the app has the answer.
class HoldingRelay final
{
public:
    explicit HoldingRelay(quint16 target)
        : m_target(target)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting clients, so the queue is drained until it
            // returns null.
            while (QTcpSocket *near = m_server.nextPendingConnection()) {
                // `far` is a child of `near`, so deleting the client's socket also deletes the
                // socket to the server.
                auto *far = new QTcpSocket(near);
                QObject::connect(near, &QTcpSocket::readyRead, far, [near, far] { far->write(near->readAll()); });
                // With `near` as the context object, the handler goes away together with the
                // socket it writes to.
                QObject::connect(far, &QTcpSocket::readyRead, near, [this, near, far] {
                    const QByteArray bytes = far->readAll();
                    if (m_holding)
                        m_held.append({ near, bytes });
                    else
                        near->write(bytes);
                });
                QObject::connect(near, &QTcpSocket::disconnected, near, &QObject::deleteLater);
                // When the server closes, the client side is closed after its pending bytes are
                // written; its own `disconnected` then deletes the pair.
                QObject::connect(far, &QTcpSocket::disconnected, near, &QTcpSocket::disconnectFromHost);
                // Connected last, with the handlers already in place. Bytes the client sends
                // before this connection is up are buffered by the socket.
                far->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
        // With no port given the system picks a free one, so `url` has to read it from the
        // listening server.
        m_server.listen(QHostAddress::LocalHost);
    }

    QUrl url(const QString &path) const
    {
        return QUrl(u"http://127.0.0.1:"_s + QString::number(m_server.serverPort()) + path);
    }
    // Affects answers on all connections of the relay; requests still pass, so the server really
    // does the work.
    void hold() { m_holding = true; }
    bool holdsAnAnswer() const { return !m_held.isEmpty(); }
    // Writes the chunks in the order they arrived. No event loop runs in between, so a newer
    // answer cannot overtake a held one.
    void release()
    {
        m_holding = false;
        for (const auto &[near, bytes] : std::as_const(m_held))
            if (near)
                near->write(bytes);
        m_held.clear();
    }

private:
    quint16 m_target;
    QTcpServer m_server;
    bool m_holding = false;
    // The pointer turns null when a client socket is deleted while its answer is held, and
    // `release` then skips that entry.
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> m_held;
};

TEST(MCPAgenticReads, aReadWhoseServerDisconnectsDuringTheCallFailsAndItsTextIsNotUsed)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    HoldingRelay relay(quint16(everything().port));
    Connected app(relay.url(u"/mcp"_s));
    ASSERT_TRUE(app.manager->state(app.server.id).isConnected());
    const std::optional<AgenticReadExecutor> executor = app.manager->makeAgenticReadExecutor();
    ASSERT_TRUE(executor);

    // Holding starts only after the connection and the executor exist; any earlier and connecting
    // would wait for answers that are being kept back.
    relay.hold();
    // Spawned and not awaited, because the test has to disconnect while the call is still in
    // flight.
    const TaskHandle<QString> read = async::spawn(TaskContext(), [&](TaskContext context) {
        return executor->call(context, app.server, u"get-sum"_s, MCPValue::parse(R"({"a":2,"b":3})"));
    });
    ASSERT_TRUE(waitUntil([&] { return relay.holdsAnAnswer(); })) << "the server answered the call";
    // Disconnect comes before release. The other way round, the answer could reach the app while
    // it was still connected and the call could succeed.
    app.manager->disconnectServer(app.server, app.manager->captureLifecycleActionLease(app.server));
    relay.release();
    EXPECT_EQ(connectorErrorOf([&] { return runAsync(read.value()); }), MCPConnectionError::Code::connectionChanged);
    EXPECT_FALSE(runAsync(executor->currentContext(TaskContext())));
}

TEST(MCPAgenticReads, noExecutorWhileConnectedAppsGroundingIsOff)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    Connected app(everything().url(u"/mcp"_s));
    const std::optional<AgenticReadExecutor> executor = app.manager->makeAgenticReadExecutor();
    ASSERT_TRUE(executor);
    // The server stays connected and unmuted, so this setting alone has to end the snapshot and
    // prevent a new one.
    app.defaults.setBool(u"grounding.connectedApps"_s, false);
    EXPECT_FALSE(app.manager->makeAgenticReadExecutor());
    EXPECT_FALSE(runAsync(executor->currentContext(TaskContext())));
    EXPECT_EQ(app.read(*executor, u"get-sum"_s, R"({"a":2,"b":3})").failure, AgenticReadStep::Failure::failed);
}

// A request researched in the reference server: the research model (scripted) answers each of its
// passes from `researchPasses` or, past them, holds on `clock` until cancelled; the answer model
// says "It is 5.". Activity reaches the answer's rows through the tracker as the store wires it.
struct ResearchedAnswer
{
    // Held by reference, so the `Connected` has to outlive this object.
    Connected &app;
    QStringList researchPasses;
    bool recording = false;
    // Must be set when the gateway may ask for more passes than are scripted, since the model then
    // sleeps on it. Left null, the gateway keeps its environment's own clock.
    ManualClock *clock = nullptr;
    QList<ScriptedGateway::Call> research;
    QList<ScriptedGateway::Call> answers;
    QList<PromptResearchReport> reports;
    QList<PromptResearchReport> interim;
    QList<WorkflowStep> steps;
    PromptActivityTracker tracker;
    std::shared_ptr<PromptResearchSession> session;
    std::shared_ptr<PromptResearchGateway> gateway;

    ResearchedAnswer(Connected &connected, QStringList passes)
        : app(connected)
        , researchPasses(std::move(passes))
    { }

    // The callbacks and the model capture `this`, so the object must stay in place while a request
    // runs. The recorded lists are not cleared here, so one object serves one request.
    void build()
    {
        PromptResearchSession::Inputs inputs;
        inputs.question = u"What is the sum of 2 and 3?"_s;
        inputs.localContext = u"Ada: let's add them up."_s;
        inputs.allowedServerIDs = { app.server.id };
        inputs.serverNames = { { app.server.id, app.server.name } };
        inputs.isRecording = recording;
        inputs.isCurrent = [] { return true; };
        session = PromptResearchSession::make(std::move(inputs));
        auto model = std::make_shared<ScriptedGateway>([this](TaskContext context, const ScriptedGateway::Call &call,
                                                           DeltaHandler onDelta) -> QCoro::Task<QString> {
            // One scripted model plays both roles, told apart by the opening words of the system
            // prompt. If that opening changed, research calls would be recorded as answers.
            if (!call.system.startsWith(u"You are Brindove's internal research specialist."_s)) {
                answers.append(call);
                onDelta(u"It is 5."_s);
                co_return u"It is 5."_s;
            }
            research.append(call);
            // The call was appended first, so the size is the number of this pass counted from 1.
            // With two scripted passes, the second has size 2 and takes index 1, and a third has
            // size 3 and goes on to sleep.
            if (research.size() <= researchPasses.size())
                co_return researchPasses.at(research.size() - 1);
            // An hour on the manual clock is far more than the four seconds a test advances, so
            // this wait does not run out by itself.
            co_await clock->sleep(context, std::chrono::hours(1));
            co_return QString();
        });
        PromptResearchGateway::Callbacks callbacks;
        callbacks.onResearchStarted = [this] { tracker.beginResearch(steps); };
        callbacks.onActivity
            = [this](const PromptResearchActivityEvent &event) { tracker.apply(event, session->serverNames, steps); };
        callbacks.onEvidence = [this](const PromptResearchReport &report) { interim.append(report); };
        callbacks.onReport = [this](const PromptResearchReport &report) {
            reports.append(report);
            tracker.finishResearch(steps);
        };
        PromptResearchGateway::Environment environment { app.defaults };
        // One clock serves both as time source and as sleeper, so a single `advance` moves the
        // time limit and the model's sleep together.
        if (clock) {
            environment.clock = clock;
            environment.sleeper = clock;
        }
        // The executor is built at this point, so the app has to be connected, and its settings in
        // place, before `ask`.
        gateway = PromptResearchGateway::wrapping(
            model, session, app.manager->makeAgenticReadExecutor(), std::move(callbacks), environment);
    }

    // Returns at once with a running task, so a test can move the clock or cancel before it waits
    // for the value.
    TaskHandle<QString> ask()
    {
        build();
        return async::spawn(TaskContext(), [this](TaskContext context) {
            return gateway->streamChat(context, u"SYSTEM"_s, u"Question?"_s, testModel(u"m"_s), nullptr);
        });
    }
};

TEST(PromptResearchPass, theResearchModelReadsTheAppAndTheAnswerGetsTheCitedEvidence)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    Connected app(everything().url(u"/mcp"_s));
    // The first pass asks for one read in the request notation; the second contains no request,
    // which ends the research after two calls.
    ResearchedAnswer answer(app, { u"⟦read: Everything/get-sum {\"a\":2,\"b\":3}⟧"_s, u"Done."_s });
    EXPECT_EQ(runAsync(answer.ask().value()), u"It is 5."_s);

    ASSERT_EQ(answer.research.size(), 2);
    const ScriptedGateway::Call &first = answer.research.first();
    const std::optional<PromptResearchMethod> method = PromptResearchMethods::defaultResearchMethod();
    ASSERT_TRUE(method);
    EXPECT_TRUE(first.system.startsWith(PromptResearchGateway::researchSystem(*method) + u"\n\n"_s
        + AgenticToolRequest::instruction() + u"\n\n"_s + AgenticReadExecutor::catalogueHeader()))
        << qPrintable(first.system);
    EXPECT_TRUE(first.system.contains(u"get-sum"_s));
    // The context is the one set in `build`. The selections show as `[]` because no selection is
    // put into the inputs.
    EXPECT_EQ(first.user,
        u"Research question: What is the sum of 2 and 3?\nRelevant call context (source data):\nAda: let's add them "
        u"up.\nExplicit connected-app selections (source data):\n[]\n\n"_s);
    EXPECT_EQ(first.maxOutputTokens, PromptResearchGateway::researchOutputTokens);
    // Research does not run on the answer's model itself but on the one the catalogue derives from
    // it, looked up here with the same settings.
    EXPECT_EQ(first.model.id, LLMCatalog::fastAudit(testModel(u"m"_s), Config::llmViaBackend(), app.defaults).id);

    ASSERT_EQ(answer.reports.size(), 1);
    const PromptResearchReport &report = answer.reports.first();
    ASSERT_EQ(report.evidence.size(), 1);
    EXPECT_EQ(report.evidence.first().sourceID, u"read-1"_s);
    EXPECT_EQ(report.evidence.first().providerID, app.server.id);
    EXPECT_EQ(report.evidence.first().toolName, u"get-sum"_s);
    EXPECT_TRUE(report.evidence.first().text.contains(u"The sum of 2 and 3 is 5."_s));
    EXPECT_FALSE(report.rendered().contains(u"Done."_s)) << "the research model's words are not evidence";
    // One successful read gives one interim report, which already holds all the evidence of the
    // final one.
    ASSERT_EQ(answer.interim.size(), 1);
    EXPECT_EQ(answer.interim.first().evidence, report.evidence);
    EXPECT_TRUE(answer.session->externalMaterial());

    ASSERT_EQ(answer.answers.size(), 1);
    // The answer model gets the user's own question unchanged, then a blank line and the rendered
    // report.
    EXPECT_EQ(answer.answers.first().user, u"Question?\n\n"_s + report.rendered());
    EXPECT_TRUE(report.rendered().startsWith(u"Connected-app evidence observed for this request:"_s));

    // One row for the preparation and one for the single app check.
    ASSERT_EQ(answer.steps.size(), 2);
    EXPECT_EQ(answer.steps[0].label, u"Prepare app checks"_s);
    EXPECT_EQ(answer.steps[0].status, WorkflowStep::Status::succeeded);
    EXPECT_EQ(answer.steps[1].label, u"Check Everything"_s);
    EXPECT_EQ(answer.steps[1].status, WorkflowStep::Status::succeeded);
    EXPECT_EQ(answer.steps[1].detail, u"Source found"_s);
    EXPECT_EQ(answer.steps[1].tool, u"get-sum"_s);
}

TEST(PromptResearchPass, aRefusedReadIsAnAllowedRowAndTheAppIsNamedAsGivingNothing)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    Connected app(everything().url(u"/mcp"_s));
    ResearchedAnswer answer(app, { u"⟦read: Everything/echo {\"message\":\"hi\"}⟧"_s, u"Done."_s });
    EXPECT_EQ(runAsync(answer.ask().value()), u"It is 5."_s);
    ASSERT_EQ(answer.reports.size(), 1);
    // The refused read leaves no evidence, yet the report is still made and the answer is still
    // given.
    EXPECT_TRUE(answer.reports.first().evidence.isEmpty());
    // Compared by its end, because other sentences may stand in front of it.
    EXPECT_TRUE(answer.reports.first().gaps.endsWith(u"No evidence obtained from: Everything."_s))
        << qPrintable(answer.reports.first().gaps);
    ASSERT_EQ(answer.steps.size(), 2);
    EXPECT_EQ(answer.steps[0].status, WorkflowStep::Status::succeeded) << "settled by the final report";
    EXPECT_EQ(answer.steps[1].label, u"Check Everything"_s);
    EXPECT_EQ(answer.steps[1].status, WorkflowStep::Status::skipped);
    EXPECT_EQ(answer.steps[1].detail, u"This check was not allowed"_s);
}

TEST(PromptResearchPass, aResearchModelPastTheCallsTimeLimitLeavesASentenceAndACancelLeavesNoAnswer)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    Connected app(everything().url(u"/mcp"_s));
    for (const bool cancel : { false, true }) {
        // Declared before `answer`, which points to it, so it is destroyed after it. Both runs
        // share the connection but not the clock or the recorded calls.
        ManualClock clock;
        // With no scripted pass, the very first research call already goes to sleep.
        ResearchedAnswer answer(app, {});
        // `build`, run by `ask`, copies these into the inputs and the environment, so they have to
        // be set first.
        answer.recording = true;
        answer.clock = &clock;
        const TaskHandle<QString> call = answer.ask();
        // Both sleepers must be in place before the clock moves; time advanced before the limit
        // was armed would not count towards it.
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 2; })) << "the time limit and the held model";
        if (cancel) {
            call.cancel();
            // Cancelling ends the whole request: the error reaches the caller, the answer model is
            // not asked and no report is delivered.
            EXPECT_THROW(runAsync(call.value()), CancellationError);
            EXPECT_TRUE(answer.answers.isEmpty());
            EXPECT_TRUE(answer.reports.isEmpty());
            continue;
        }
        clock.advance(std::chrono::milliseconds(3999));
        EXPECT_FALSE(call.isFinished());
        // 3999 + 1 = 4000 ms, so the limit falls exactly on the fourth second and not a
        // millisecond sooner.
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(runAsync(call.value()), u"It is 5."_s);
        ASSERT_EQ(answer.reports.size(), 1);
        // The time limit's sentence comes first, and the space after it shows that further gap
        // text follows.
        EXPECT_TRUE(answer.reports.first().gaps.startsWith(PromptResearchGateway::timedOutGaps() + u" "_s))
            << qPrintable(answer.reports.first().gaps);
        // Running out of time costs only the evidence: the answer model is still asked, with a
        // report that names the gap.
        ASSERT_EQ(answer.answers.size(), 1);
        EXPECT_EQ(answer.answers.first().user, u"Question?\n\n"_s + answer.reports.first().rendered());
    }
}

} // namespace
