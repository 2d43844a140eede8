#include "AI/AgenticReadGateway.h"
#include "AI/GatewayTestSupport.h"
#include "AI/LLMGatewayFactory.h"
#include "App/AppShell.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"

#include "support/InMemorySettings.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The providers the shell installs for the app's answer chains, over the reference server
// connected for real and a store: an answer that asks for a read gets the app's result, the
// recording flag is the store's, and neither outlives what it reads.
TEST(AppShellReadProviders, anAnswerReadsTheConnectedAppThroughThemAndTheyFollowTheStore)
{
    VELMORA_REQUIRE_NODE_PEERS();
    SharedLoopbackPeer everything;
    ASSERT_TRUE(everything.start(u"everything.mjs"_s, { u"streamableHttp"_s }));
    UserDefaults defaults = UserDefaults::inMemory();
    const MCPServerDescriptor app {
        .id = u"custom-5ca1ab1e"_s, .name = u"Everything"_s, .endpoint = everything.url(u"/mcp"_s), .isCustom = true
    };
    MCPConnectionFixture::Options options;
    options.scope = MCPTokenAccountScope::account(u"ada"_s);
    options.connectsLive = true;
    options.defaults = defaults;
    auto manager = MCPConnectionFixture::make(std::move(options));
    MCPConnectionFixture::setCatalog(*manager, { app });
    runAsync(manager->connectServer(TaskContext(), app, manager->captureLifecycleActionLease(app)));
    ASSERT_TRUE(manager->state(app.id).isConnected()) << qPrintable(manager->state(app.id).failureText());
    auto store = std::make_unique<AppState>(withInMemorySettings());

    // The app's own answer chain, whose providers read the process-wide entries.
    const auto chain = std::dynamic_pointer_cast<AgenticReadGateway>(LLMGatewayFactory::make(defaults, true));
    ASSERT_TRUE(chain);
    EXPECT_FALSE(runAsync(chain->executor()(TaskContext()))) << "nothing installed yet";
    AppShell::installAgenticReadProviders(manager.get(), store.get());

    // A model that asks for the sum until the app's answer is in its text, over those providers.
    const auto model = std::make_shared<ScriptedGateway>([](TaskContext, const ScriptedGateway::Call &call,
                                                             DeltaHandler) -> QCoro::Task<QString> {
        co_return call.user.contains(u"The sum of 2 and 3 is 5."_s) ? u"It is 5."_s
                                                                    : u"⟦read: Everything/get-sum {\"a\":2,\"b\":3}⟧"_s;
    });
    const auto answer = AgenticReadGateway::wrapping(
        model, defaults, chain->executor(), chain->isRecording(), chain->onTurnComplete());
    EXPECT_EQ(runAsync(answer->streamChat(TaskContext(), u"SYSTEM"_s,
                  u"What does Everything give as the sum of 2 and 3?"_s, testModel(u"m"_s), [](const QString &) {})),
        u"It is 5."_s);
    EXPECT_EQ(model->calls->size(), 2);

    EXPECT_FALSE(runAsync(chain->isRecording()(TaskContext())));
    appstate::StoreTestSeam::setStatus(*store, appstate::RecordingStatus::recording);
    EXPECT_TRUE(runAsync(chain->isRecording()(TaskContext())));

    // Held weakly: once the store and the manager are gone, nothing records and nothing is read.
    store.reset();
    EXPECT_FALSE(runAsync(chain->isRecording()(TaskContext())));
    EXPECT_TRUE(runAsync(chain->executor()(TaskContext())));
    manager.reset();
    EXPECT_FALSE(runAsync(chain->executor()(TaskContext())));
    AgenticReadContext::shared().set({}, {}, {});
}

} // namespace

} // namespace VELMORA_UNITY_ID
