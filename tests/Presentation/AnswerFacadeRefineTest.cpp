/*
 * Checks that the rewrite controls of the live and the archived answer follow the store, and that
 * a failed rewrite leaves the answer alone. Store changes are made through the seam and become
 * visible in the facade after turn(). The rewrite itself is started through the facade and
 * awaited.
 */
#include "FacadeTestFixture.h"
#include "Presentation/AnswerFacade.h"
#include "support/RunAsync.h"

#include <QSignalSpy>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Seam = appstate::StoreTestSeam;

class AnswerFacadeRefine : public FacadeTest<AnswerFacade>
{
protected:
    AnswerFacadeRefine()
    {
        Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Live answer."_s);
        archived.id = QUuid::createUuid();
        archived.answer = u"Archived answer."_s;
        archived.promptID = u"tasks"_s;
        Seam::setAIHistory(store, QList<AIExchange> { archived });
        turn();
    }
    AIExchange archived;
};

TEST_F(AnswerFacadeRefine, theControlsOfEachAnswerFollowTheStore)
{
    QList<AnswerRefineState> controls = facade.refineControls();
    ASSERT_EQ(controls.size(), 2);
    // The live answer comes first and is marked by a null id; archived answers follow under their
    // own.
    EXPECT_EQ(controls[0], (AnswerRefineState { QUuid(), true, QString(), false, false })) << "the live answer";
    EXPECT_EQ(controls[1].exchangeID, archived.id);
    EXPECT_FALSE(controls[1].canRefine);
    EXPECT_EQ(controls[1].unavailableReason,
        u"This answer has a fixed structure — condensing it would break what it promises."_s);

    // Attached after the constructor's turn, so the count covers the streaming change alone.
    QSignalSpy changed(&facade, &AnswerFacade::refineControlsChanged);
    Seam::setAnswerStreaming(store, true);
    turn();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(facade.refineControls().constFirst().unavailableReason, u"Wait for the answer to finish."_s);
    Seam::setAnswerStreaming(store, false);
    turn();

    // Without an injected gateway the rewrite fails at once, leaving the text.
    facade.condenseAnswer(QUuid());
    turn();
    // Seen after a single turn, before the failure arrives, so the row does pass through its
    // running state.
    EXPECT_TRUE(facade.refineControls().constFirst().refining);
    // Waits for the store to release the target; the turn after it is what brings that to the
    // facade.
    ASSERT_TRUE(waitUntil([&] { return !store.answerRefinement().refiningTarget().value(); }));
    turn();
    EXPECT_FALSE(facade.refineControls().constFirst().refining);
    EXPECT_EQ(store.liveAnswer().answer().value().text, u"Live answer."_s);
    EXPECT_EQ(store.contextState().lastError.value(), u"Couldn't condense the answer — the original is unchanged."_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
