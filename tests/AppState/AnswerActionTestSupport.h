#pragma once

#include "AI/BackendGateway.h"
#include "AppState/AnswerActionDispatching.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Conversation/Conversation.h"
#include "AppStateTestFixture.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPToolCalling.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <functional>

namespace velmora::test {

// The connectors' transport: records every tool call and answers each in turn with a scripted
// text or error ("ok" once the script runs out). `during` runs while a call is in flight.
class RecordingToolCaller final : public MCPToolCalling
{
public:
    struct Call
    {
        QString serverID;
        QString tool;
        QJsonObject arguments;
    };
    // When both members are set the error wins and the text is ignored.
    struct Outcome
    {
        QString text;
        std::optional<MCPConnectionError> error;
    };

    // Answers from `live` alone, so a server can count as connected in the manager and still have
    // no client here.
    bool hasLiveClient(const QString &serverID) const override { return live.contains(serverID); }
    QCoro::Task<QString> callTool(TaskContext, QString serverID, QString tool, QJsonObject arguments) override
    {
        calls.append({ serverID, tool, arguments });
        // Taken after the append, so the first call has index 0 and reads `outcomes[0]`. With two
        // outcomes scripted, the third call has index 2 and gets "ok".
        const qsizetype index = calls.size() - 1;
        // Runs before the script is looked up, so the hook already finds this call in `calls` and
        // may still add or change the outcome it will get.
        if (during)
            during(index);
        if (index < outcomes.size()) {
            const Outcome outcome = outcomes[index];
            // Thrown inside the coroutine, so the caller meets it when awaiting the task and not
            // at the call itself.
            if (outcome.error)
                throw MCPConnectionError(*outcome.error);
            co_return outcome.text;
        }
        co_return QStringLiteral("ok");
    }

    QSet<QString> live;
    // Matched to calls by position and not consumed: entry n belongs to call n, whichever server
    // or tool it names.
    QList<Outcome> outcomes;
    // Receives the zero-based index of the call in flight; an empty function is skipped.
    std::function<void(qsizetype)> during;
    QList<Call> calls;
};

// A connector manager with an active connector account, whose servers are registered whole.
class ConnectorManager final : public MCPConnectionManager
{
public:
    // The account is the same `u-1` that the fixture below signs in, so the manager and the store
    // agree on whose connectors these are.
    ConnectorManager()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(QStringLiteral("u-1")));
        MCPConnectionFixture::setAccountContextRevision(*this, 1);
        MCPConnectionFixture::setTokenGeneration(*this, 1);
        // `caller` is declared last but already exists, because default member initialisers run
        // before the constructor body.
        MCPConnectionFixture::setToolTransport(*this, caller);
    }
    std::optional<AgenticReadExecutor> makeAgenticReadExecutor() override { return std::nullopt; }

    // Separates the connection state the manager reports from the transport having a client:
    // `connectedWithoutClient` sets the first without the second, and `authorizedOnly` sets
    // neither.
    enum class Link { connectedLive, connectedWithoutClient, authorizedOnly };
    void addServer(const QString &id, const QString &name, const QList<MCPTool> &tools, Link link = Link::connectedLive)
    {
        MCPServerDescriptor server;
        server.id = id;
        server.name = name;
        MCPConnectionFixture::addServer(*this, server);
        MCPConnectionFixture::setTools(*this, id, tools);
        if (link == Link::authorizedOnly)
            MCPConnectionFixture::authorize(*this, id);
        else
            MCPConnectionFixture::setState(*this, id, ConnectionState::connected(0));
        if (link == Link::connectedLive)
            caller->live.insert(id);
    }
    // A reconnect: the provider connection of the server is a new one.
    void reconnect(const QString &id) { MCPConnectionFixture::bumpProviderRevision(*this, id); }

    // Shared with the manager as its transport, so a test scripts outcomes and reads calls on the
    // very object that receives them.
    std::shared_ptr<RecordingToolCaller> caller = std::make_shared<RecordingToolCaller>();
};

// Text that is not a JSON object gives an empty schema and no error, so a typo in a literal shows
// up only in what the planner makes of the tool.
inline MCPTool tool(const QString &name, const char *schema)
{
    return MCPTool { .name = name, .inputSchema = QJsonDocument::fromJson(schema).object() };
}

inline MCPTool linearCreateIssue()
{
    return tool(QStringLiteral("create_issue"),
        R"({"type":"object","properties":{"title":{"type":"string"},"description":{"type":"string"},
            "teamId":{"type":"string"}},"required":["title"]})");
}

inline MCPTool notionCreatePages()
{
    return tool(QStringLiteral("notion-create-pages"),
        R"({"type":"object","properties":{"pages":{"type":"array"},"parent":{"type":"object"}}})");
}

// An answer with three owned work items, long enough for the planner.
inline const QString workItemsAnswer
    = QStringLiteral("Here is what the team agreed to do before the launch review next week:\n"
                     "- [ ] Send the pricing sheet to Acme — owner: Dana, due Friday\n"
                     "- [ ] Book the security review — owner: Lee, due Monday\n"
                     "- [ ] Draft the rollout plan — owner: Sam\n");

// A store with a connector manager and a managed backend on a loopback port (the proposals'
// fast model), over the real wire format.
class AnswerActionsFixture : public StoreFixture
{
protected:
    // Gives each test a working store at once; a test that needs its own dispatcher calls `build`
    // again, which replaces that store.
    AnswerActionsFixture() { build(nullptr); }
    // A store whose writes go through `dispatcher` (none: through the connector manager).
    void build(std::shared_ptr<AnswerActionDispatching> dispatcher)
    {
        BackendGateway::Options options;
        options.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("tok"));
        };
        options.unauthorizedRecovery
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        options.originsProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QStringList>> { co_return std::optional<QStringList>(); };
        AppStateDependencies dependencies;
        dependencies.llm = std::make_shared<BackendGateway>(
            network, server.url("/").toString(), std::chrono::seconds(120), std::move(options));
        dependencies.answerActionDispatcher = std::move(dispatcher);
        // Must come before the manager is attached, since `state` is a new store from here on and
        // an earlier attachment would have gone to the old one.
        rebuildStore(std::move(dependencies));
        signIn(account(QStringLiteral("u-1")));
        state->assistantSettings().setMCP(&manager);
    }
    // Members of this class are destroyed before those of the base, so without the reset the store
    // would outlive the manager, network and server it was given.
    ~AnswerActionsFixture() override { state.reset(); }

    // The live answer, as a finished answer leaves it.
    void answer(const QString &text, const QString &prompt = QStringLiteral("What do we do next?"))
    {
        // Opens the answer through the normal path, then writes its text directly, so no model
        // request is needed.
        state->conversation().beginAssistantAnswer(
            prompt, std::nullopt, std::nullopt, QUuid::createUuid(), QDateTime::currentDateTimeUtc(), std::nullopt);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, text);
    }

    static AnswerActionPlanner::Action action(const QString &serverID, const QString &serverName,
        const QString &toolName, bool perItem = false, const QString &title = QStringLiteral("Create it"))
    {
        // The id joins server and tool, as in `linear:create_issue`, so two actions for one tool
        // on one server share an id.
        return { serverID + u':' + toolName, serverID, serverName, toolName, title, QString(), QString(), perItem,
            false };
    }

    // The reviewed action's commit, run to its end.
    void confirm(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items)
    {
        // The edits go in first because the commit takes no fields or items of its own.
        state->answerActions().applyConfirmEdits(fields, items);
        runAsync(state->answerActions().commit(TaskContext()));
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    ConnectorManager manager;
};

} // namespace velmora::test
