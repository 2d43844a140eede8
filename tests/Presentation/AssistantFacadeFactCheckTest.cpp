/*
 * Follows facts from the store to the facade's properties: the outcome of a fact check, the offers
 * to copy and export an answer, and the ledger lists. State is written through the test seam or a
 * store operation, and turn() then lets the facade pick it up before the properties are read.
 */
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Presentation/AssistantFacade.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A connector manager whose account lease cannot be taken yet: the account is still loading.
class LoadingManager final : public MCPConnectionManager
{
public:
    // The account context counts as activated while no executor can be had; the fact check must
    // answer this pairing with its own message.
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
    // The sheet opens although no check is running, since that is where the error is shown.
    EXPECT_TRUE(facade.showFactCheck());
    EXPECT_FALSE(facade.factChecking());
    EXPECT_TRUE(facade.factClaims().isEmpty());
    EXPECT_FALSE(facade.factCheckSearch());
    EXPECT_EQ(facade.factCheckError(),
        u"Your account session is still loading, so the check cannot start yet. Try again in a moment."_s);
    // The manager is a local of this test while the store belongs to the fixture, so the pointer
    // is taken back before the manager is destroyed.
    store.setMCP(nullptr);
}

} // namespace

namespace {

using AssistantFacadeFeed = test::FacadeTest<AssistantFacade>;
using Seam = appstate::StoreTestSeam;

TEST_F(AssistantFacadeFeed, theCopyAndExportOffersFollowTheLiveAnswer)
{
    turn();
    EXPECT_FALSE(facade.hasAnswerContent());
    EXPECT_FALSE(facade.canExportAnswer());
    store.beginAssistantAnswer(u"Who owns the budget?"_s, std::nullopt, std::nullopt, QUuid::createUuid(),
        QDateTime::currentDateTimeUtc(), std::nullopt);
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Dana owns the budget."_s);
    turn();
    EXPECT_TRUE(facade.hasAnswerContent());
    EXPECT_TRUE(facade.canExportAnswer());
    // The copied text is the question, a blank line and then the answer.
    EXPECT_EQ(facade.clipboardText(), u"Who owns the budget?\n\nDana owns the budget."_s);
    Seam::setAnswerStreaming(store, true);
    turn();
    EXPECT_FALSE(facade.canExportAnswer()) << "not while it streams";
}

TEST_F(AssistantFacadeFeed, theLedgerAndTheLocalCapturesReachTheView)
{
    LedgerDecision filed;
    filed.id = u"d1"_s;
    filed.title = u"Ship in March"_s;
    // The copy differs from the filed decision in its id alone; each list must come back from its
    // own property.
    LedgerDecision kept = filed;
    kept.id = u"local-1"_s;
    Seam::set(store.ledgerDecisions, QList<LedgerDecision> { filed });
    Seam::set(store.locallyCapturedDecisions, QList<LedgerDecision> { kept });
    Seam::set(store.ledgerLoading, true);
    turn();
    EXPECT_EQ(facade.ledgerDecisions(), QList<LedgerDecision> { filed });
    EXPECT_EQ(facade.locallyCapturedDecisions(), QList<LedgerDecision> { kept });
    EXPECT_TRUE(facade.ledgerLoading());
}

} // namespace

} // namespace VELMORA_UNITY_ID
