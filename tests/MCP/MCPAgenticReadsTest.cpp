#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The reference server connected as a custom app under Ada's account.
struct Connected
{
    UserDefaults defaults = UserDefaults::inMemory();
    MCPServerDescriptor server;
    std::unique_ptr<MCPConnectionManager> manager;

    explicit Connected(const QUrl &endpoint)
    {
        server.id = u"custom-0c0ffee0"_s;
        server.name = u"Everything"_s;
        server.endpoint = endpoint;
        server.isCustom = true;
        MCPConnectionFixture::Options options;
        options.scope = MCPTokenAccountScope::account(u"ada"_s);
        options.connectsLive = true;
        options.defaults = defaults;
        manager = MCPConnectionFixture::make(std::move(options));
        MCPConnectionFixture::setCatalog(*manager, { server });
        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
    }

    AgenticReadOutcome read(const AgenticReadExecutor &executor, const QString &tool, const QByteArray &arguments)
    {
        return runAsync(executor.perform(
            TaskContext(), { server.name, tool, QString(), MCPValue::parse(arguments) }, {}, 0, false));
    }
};

SharedLoopbackPeer &everything()
{
    static SharedLoopbackPeer peer;
    return peer;
}

TEST(MCPAgenticReads, anAnswerReadsTheReferenceServerThroughItsSnapshot)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    Connected app(everything().url(u"/mcp"_s));
    ASSERT_TRUE(app.manager->state(app.server.id).isConnected());
    const std::optional<AgenticReadExecutor> executor = app.manager->makeAgenticReadExecutor();
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->servers, QList<MCPServerDescriptor> { app.server });
    EXPECT_TRUE(runAsync(executor->currentContext(TaskContext())));

    const AgenticReadOutcome sum = app.read(*executor, u"get-sum"_s, R"({"a":2,"b":3})");
    ASSERT_TRUE(sum.feedback);
    EXPECT_TRUE(sum.feedback->contains(u"The sum of 2 and 3 is 5."_s)) << qPrintable(*sum.feedback);
    EXPECT_EQ(sum.attribution, (AgenticReadStep::Attribution { u"get-sum"_s, u"Everything"_s, true, std::nullopt }));
    EXPECT_EQ(app.read(*executor, u"echo"_s, R"({"message":"hi"})").refusal, AgenticReadStep::Refusal::notAReadTool);
    EXPECT_EQ(app.read(*executor, u"get-resource-links"_s, R"({"count":1})").refusal,
        AgenticReadStep::Refusal::unsupportedSchema);

    // Muted after the build: the snapshot no longer holds and its reads fail.
    app.defaults.setStringList(u"apps.muted"_s, { u"mcp:"_s + app.server.id });
    EXPECT_FALSE(runAsync(executor->currentContext(TaskContext())));
    EXPECT_EQ(app.read(*executor, u"get-sum"_s, R"({"a":2,"b":3})").failure, AgenticReadStep::Failure::failed);
    EXPECT_FALSE(app.manager->makeAgenticReadExecutor()) << "no executor without a server to offer";
    app.defaults.setStringList(u"apps.muted"_s, {});
    EXPECT_TRUE(runAsync(executor->currentContext(TaskContext())));

    // Disconnected: signed in but not connected is not offered, and the old snapshot fails.
    app.manager->disconnectServer(app.server, app.manager->captureLifecycleActionLease(app.server));
    EXPECT_FALSE(runAsync(executor->currentContext(TaskContext())));
    EXPECT_FALSE(app.manager->makeAgenticReadExecutor());
}

TEST(MCPAgenticReads, noExecutorWhileConnectedAppsGroundingIsOff)
{
    ASSERT_TRUE(everything().start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    Connected app(everything().url(u"/mcp"_s));
    const std::optional<AgenticReadExecutor> executor = app.manager->makeAgenticReadExecutor();
    ASSERT_TRUE(executor);
    app.defaults.setBool(u"grounding.connectedApps"_s, false);
    EXPECT_FALSE(app.manager->makeAgenticReadExecutor());
    EXPECT_FALSE(runAsync(executor->currentContext(TaskContext())));
    EXPECT_EQ(app.read(*executor, u"get-sum"_s, R"({"a":2,"b":3})").failure, AgenticReadStep::Failure::failed);
}

} // namespace
