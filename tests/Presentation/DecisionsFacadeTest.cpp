/*
 * Exercises the decisions facade over a real store: the review sheet, the ledger rows, the footer
 * list and its fold setting. State enters through store operations or the test seam, and a turn of
 * the event loop then carries it to the facade before it is read. Answers go the other way: the
 * facade passes a filed or dismissed review to the store, which resumes the task waiting for it.
 * Reviews are matched by id, so an answer has to name the review it belongs to.
 */
#include "Presentation/DecisionsFacade.h"
#include "AppState/AppState.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using DecisionsFacadeTest = test::FacadeTest<DecisionsFacade>;

// Runs two reviews one after the other, the first filed with an edit and the second dismissed, and
// checks that each answer reaches its own waiting task.
TEST_F(DecisionsFacadeTest, theDecisionSheetsShowTheStoresDraftAndTheirAnswersReachTheWaitingRequest)
{
    EXPECT_FALSE(facade.decisionReviewPending());
    EXPECT_EQ(facade.decisionReviewDraft(), CapturedDecision::blank());
    CapturedDecision draft = CapturedDecision::blank();
    draft.title = u"Ship Friday"_s;
    // Collects what the review tasks return, in order of completion: the edited decision when
    // filed, nullopt when dismissed.
    auto verdicts = std::make_shared<QList<std::optional<CapturedDecision>>>();
    TaskScope scope;
    // Starts a request that stays suspended until the sheet is answered. It waits for the store to
    // publish the pending review and then runs a turn, so that the facade shows it by the time the
    // lambda returns.
    const auto review = [&] {
        scope.spawn([this, draft, verdicts](TaskContext context) -> QCoro::Task<void> {
            verdicts->append(co_await store.decisionLedger().reviewDecisionBeforeFiling(
                context, draft, DecisionDraftOrigin::drafted));
        });
        ASSERT_TRUE(
            test::waitUntil([&] { return store.decisionLedger().pendingDecisionReview().value().has_value(); }));
        turn();
    };

    review();
    EXPECT_TRUE(facade.decisionReviewPending());
    EXPECT_EQ(facade.decisionReviewDraft(), draft);
    CapturedDecision edited = draft;
    edited.rationale = u"QA is done"_s;
    // The id is kept so that it can be used again once it is out of date.
    const quint64 firstReview = facade.decisionReviewID();
    facade.fileReviewedDecision(firstReview, edited);
    turn();
    EXPECT_FALSE(facade.decisionReviewPending());

    review();
    // A new id for the second review is what makes the late dismissal below harmless; with equal
    // ids it would close the wrong sheet.
    ASSERT_NE(facade.decisionReviewID(), firstReview);
    // The first sheet closing late names its own review: the second one still waits.
    facade.dismissDecisionReview(firstReview);
    turn();
    EXPECT_TRUE(facade.decisionReviewPending());
    facade.dismissDecisionReview(facade.decisionReviewID());
    // The tasks resume asynchronously, so both results are awaited before the list is compared.
    ASSERT_TRUE(test::waitUntil([&] { return verdicts->size() == 2; }));
    EXPECT_EQ(*verdicts, (QList<std::optional<CapturedDecision>> { edited, std::nullopt }));

    const LedgerDecision filed { u"d1"_s, u"Ship Friday"_s };
    appstate::StoreTestSeam::setEditingLedgerDecision(store, filed);
    turn();
    EXPECT_TRUE(facade.ledgerDecisionEditing());
    EXPECT_EQ(facade.editingLedgerDecision(), filed);
}

// Ledger rows and local captures stay two separate lists in the facade, even when their titles are
// equal, as here.
TEST_F(DecisionsFacadeTest, theLedgerAndTheLocalCapturesReachTheView)
{
    LedgerDecision filed;
    filed.id = u"d1"_s;
    filed.title = u"Ship in March"_s;
    LedgerDecision kept = filed;
    kept.id = u"local-1"_s;
    appstate::StoreTestSeam::setLedgerDecisions(store, QList<LedgerDecision> { filed });
    appstate::StoreTestSeam::setLocallyCapturedDecisions(store, QList<LedgerDecision> { kept });
    appstate::StoreTestSeam::setLedgerLoading(store, true);
    turn();
    EXPECT_EQ(facade.ledgerDecisions(), QList<LedgerDecision> { filed });
    EXPECT_EQ(facade.locallyCapturedDecisions(), QList<LedgerDecision> { kept });
    EXPECT_TRUE(facade.ledgerLoading());
}

TEST_F(DecisionsFacadeTest, theFooterListsThisCallsDecisionsFirstEachIdOnceAndHowTheReadWent)
{
    LedgerDecision filed;
    filed.id = u"d1"_s;
    filed.title = u"Ship in March"_s;
    // The twin has the ledger row's title in capitals but another id. It stays in the list below,
    // so rows are told apart by id and not by title.
    LedgerDecision twin = filed;
    twin.id = u"local-1"_s;
    twin.title = u"SHIP IN MARCH"_s;
    LedgerDecision kept = filed;
    kept.id = u"local-2"_s;
    kept.title = u"Hire a designer"_s;
    // Kept during this call; the ledger's own row and a local row of another id are older.
    store.decisionLedger().noteDecisionFiled(kept.id);
    // The same row is handed over twice to show that a repeated id is listed once.
    appstate::StoreTestSeam::setLedgerDecisions(store, QList<LedgerDecision> { filed, filed });
    appstate::StoreTestSeam::setLocallyCapturedDecisions(store, QList<LedgerDecision> { twin, kept });
    appstate::StoreTestSeam::setLedgerReadState(store, GroundingReadState::unavailable);
    turn();
    // The row noted for this call comes first although it is last among the local ones; the
    // ledger's row and then the other local row follow.
    EXPECT_EQ(facade.capturedDecisions(), (QList<LedgerDecision> { kept, filed, twin }));
    EXPECT_EQ(facade.ledgerReadState(), GroundingReadState::unavailable);

    // A row opens the edit sheet without the last edit's error.
    facade.editLedgerDecision(kept);
    turn();
    EXPECT_TRUE(facade.ledgerDecisionEditing());
    EXPECT_EQ(facade.editingLedgerDecision(), kept);
    EXPECT_EQ(facade.ledgerEditError(), QString());
}

TEST_F(DecisionsFacadeTest, theFoldIsOneSettingEveryFooterSharesAndANewLaunchReadsBack)
{
    // A second facade on the same store stands for another footer and learns of the fold through
    // the shared setting.
    DecisionsFacade other(store);
    EXPECT_FALSE(facade.capturedCollapsed());
    facade.setCapturedCollapsed(true);
    EXPECT_TRUE(facade.capturedCollapsed()) << "the footer that folded answers at once";
    EXPECT_EQ(store.userDefaults().boolean(DecisionsFacade::capturedCollapsedKey()), true);
    // The facade that made the change already answers; the other one is read after a turn.
    turn();
    EXPECT_TRUE(other.capturedCollapsed());
    // Another kind under the key reads as the default.
    store.userDefaults().setString(DecisionsFacade::capturedCollapsedKey(), u"yes"_s);
    turn();
    EXPECT_FALSE(other.capturedCollapsed());
    store.userDefaults().setBool(DecisionsFacade::capturedCollapsedKey(), true);
    // No turn follows the write, so a new facade has to read the setting while it is being
    // constructed.
    DecisionsFacade relaunched(store);
    EXPECT_TRUE(relaunched.capturedCollapsed());
}

} // namespace

} // namespace VELMORA_UNITY_ID
