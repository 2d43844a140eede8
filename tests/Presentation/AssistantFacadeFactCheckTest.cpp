#include "AppState/AppState.h"
#include "FacadeTestFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Presentation/AssistantFacade.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A connector manager whose account lease cannot be taken yet: the account is still loading.
class LoadingManager final : public MCPConnectionManager
{
public:
    LoadingManager() { accountContextActivated = true; }
    std::optional<AgenticReadExecutor> makeAgenticReadExecutor() override { return std::nullopt; }
};

using AssistantFacadeFactCheck = test::FacadeTest<AssistantFacade>;

TEST_F(AssistantFacadeFactCheck, theRunCommandReachesTheStoreAndTheSheetStateComesBack)
{
    LoadingManager manager;
    store.setMCP(&manager);
    facade.runFactCheck(true);
    turn();
    EXPECT_TRUE(facade.showFactCheck());
    EXPECT_FALSE(facade.factChecking());
    EXPECT_TRUE(facade.factClaims().isEmpty());
    EXPECT_FALSE(facade.factCheckSearch());
    EXPECT_EQ(facade.factCheckError(),
        u"Your account session is still loading, so the check cannot start yet. Try again in a moment."_s);
    store.setMCP(nullptr);
}

} // namespace
