/*
 * Checks how the facade offers rewriting for each answer and how the Socratic counters move. The
 * fixture starts each test with one live and one archived answer already visible through the
 * facade. Later store changes need a turn() before the facade's values are read, while the rewrite
 * itself is waited for.
 */
#include "FacadeTestFixture.h"
#include "Presentation/AssistantFacade.h"
#include "support/RunAsync.h"

#include <QSignalSpy>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Seam = appstate::StoreTestSeam;

class AssistantFacadeRefine : public FacadeTest<AssistantFacade>
{
protected:
    AssistantFacadeRefine()
    {
        Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Live answer."_s);
        archived.id = QUuid::createUuid();
        archived.answer = u"Archived answer."_s;
        // This prompt id marks the archived answer as one with a fixed structure, which makes its
        // refine control unavailable.
        archived.promptID = u"tasks"_s;
        Seam::set(store.aiHistory, QList<AIExchange> { archived });
        // Lets the facade take in the seeded answers, so a spy attached in a test does not count
        // them.
        turn();
    }
    AIExchange archived;
};

TEST_F(AssistantFacadeRefine, theControlsOfEachAnswerFollowTheStore)
{
    QList<AnswerRefineControls> controls = facade.refineControls();
    ASSERT_EQ(controls.size(), 2);
    // The live answer comes first and is identified by a null id; condenseAnswer takes the same
    // null id to mean it.
    EXPECT_EQ(controls[0], (AnswerRefineControls { QUuid(), true, QString(), false, false })) << "the live answer";
    EXPECT_EQ(controls[1].exchangeID, archived.id);
    EXPECT_FALSE(controls[1].canRefine);
    EXPECT_EQ(controls[1].unavailableReason,
        u"This answer has a fixed structure — condensing it would break what it promises."_s);

    QSignalSpy changed(&facade, &AssistantFacade::refineControlsChanged);
    Seam::setAnswerStreaming(store, true);
    turn();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(facade.refineControls().constFirst().unavailableReason, u"Wait for the answer to finish."_s);
    Seam::setAnswerStreaming(store, false);
    turn();

    // Without an injected gateway the rewrite fails at once, leaving the text.
    facade.condenseAnswer(QUuid());
    turn();
    EXPECT_TRUE(facade.refineControls().constFirst().refining);
    ASSERT_TRUE(waitUntil([&] { return !store.refiningTarget.value(); }));
    // The store has finished by now, but the facade still needs a turn before it stops showing the
    // rewrite as running.
    turn();
    EXPECT_FALSE(facade.refineControls().constFirst().refining);
    EXPECT_EQ(store.liveAnswer().answer().value().text, u"Live answer."_s);
    EXPECT_EQ(store.lastError.value(), u"Couldn't condense the answer — the original is unchanged."_s);
}

TEST_F(AssistantFacadeRefine, socraticCountersFollowTheRecordingAndTheExchanges)
{
    EXPECT_FALSE(facade.socraticWillWithhold());
    Seam::setSocraticModeEnabled(store, true);
    Seam::setStatus(store, AppState::RecordingStatus::recording);
    turn();
    EXPECT_TRUE(facade.socraticWillWithhold());
    EXPECT_EQ(facade.socraticRemainingExchanges(), 1);
    Seam::setSocraticExchanges(store, 1);
    turn();
    EXPECT_FALSE(facade.socraticWillWithhold());
    Seam::setStatus(store, AppState::RecordingStatus::idle);
    turn();
    // One exchange ends the withholding during a recording, yet two remain once the status is
    // idle, so the allowance depends on the status as well as on the count.
    EXPECT_EQ(facade.socraticRemainingExchanges(), 2);
}

} // namespace

} // namespace VELMORA_UNITY_ID
