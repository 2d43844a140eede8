#include "Presentation/PromptDockFacade.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"
#include "Persistence/SessionStore.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class SignedInManager final : public MCPConnectionManager
{
public:
    SignedInManager()
        : MCPConnectionManager(UserDefaults::standard())
    {
        accountContextActivated = true;
        tokenAccountScope = MCPTokenAccountScope::account(u"u-1"_s);
        tokenGeneration = 1;
        MCPServerDescriptor server;
        server.id = u"notion"_s;
        server.name = u"Notion"_s;
        servers.append(server);
        states.insert(server.id, ConnectionState::connected);
    }
};

using PromptDockFacadeTest = test::FacadeTest<PromptDockFacade>;

TEST_F(PromptDockFacadeTest, researchIsOfferedOnceTheCallHasAGoalAndAConnectedApp)
{
    SignedInManager manager;
    store.assistantSettings().setMCP(&manager);
    facade.reloadConnectors();
    EXPECT_FALSE(facade.researchAvailable());
    store.liveWatches().setCallGoal(u"Agree the launch date"_s);
    turn();
    EXPECT_TRUE(facade.researchAvailable());
    // A change of the connected apps reaches the dock through the capability revision.
    manager.states.clear();
    manager.capabilityRevision = 1;
    turn();
    EXPECT_FALSE(facade.researchAvailable());
}

TEST_F(PromptDockFacadeTest, theBlindSpotSwitchFollowsTheStoreAndItsCommandsReachIt)
{
    facade.setBlindSpotsEnabled(true);
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus(appstate::RecordingStatus::recording));
    turn();
    EXPECT_EQ(facade.blindSpots().status(), u"Set a goal to start auto scans"_s);
    appstate::StoreTestSeam::setSuggestionsSnoozedThisCall(store, true);
    turn();
    EXPECT_TRUE(facade.blindSpots().paused());
    facade.resumeBlindSpots();
    turn();
    EXPECT_FALSE(store.assistant().suggestionsSnoozedThisCall.value());
    facade.setBlindSpotsEnabled(false);
    turn();
    EXPECT_FALSE(facade.blindSpots().enabled);
    UserDefaults::standard().removeObject(u"brainstorm.enabled"_s);
}

TEST_F(PromptDockFacadeTest, aRecentCallIsOfferedAndTogglingItAttachesAndDetachesIt)
{
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = u"Pricing review"_s;
    call.startedAt = QDateTime::currentDateTimeUtc().addDays(-2);
    call.savedAt = call.startedAt.addSecs(900);
    call.ownerAccountID = store.accountScope().historyOwnerID();
    call.entries = { TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"Keep the old tier until June."_s, call.startedAt) };
    store.savedCalls().sessionStore()->save(call);
    store.savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
    turn();
    ASSERT_EQ(facade.pastCallSuggestions().size(), 1);
    EXPECT_EQ(facade.pastCallSuggestions().first().title, u"Pricing review"_s);

    facade.togglePastCall(call.id);
    turn();
    EXPECT_TRUE(facade.attachedPastCalls().contains(call.id));
    EXPECT_EQ(facade.attachedContextCount(), 1);
    facade.togglePastCall(call.id);
    turn();
    EXPECT_TRUE(facade.attachedPastCalls().isEmpty());
    EXPECT_EQ(facade.attachedContextCount(), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
