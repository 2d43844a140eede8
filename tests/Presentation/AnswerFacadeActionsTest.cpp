#include "AppState/AnswerActionTestSupport.h"
#include "Presentation/AnswerFacade.h"

#include <QCoreApplication>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class AnswerFacadeActions : public AnswerActionsFixture
{
protected:
    AnswerFacadeActions()
    {
        // Registers the server and its one tool before the facade is built; the tests stage their
        // actions against this pair of names.
        manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
        facade = std::make_unique<AnswerFacade>(*state);
    }
    // The facade works on the fixture's state by reference, so it must be gone before that state
    // is.
    ~AnswerFacadeActions() override { facade.reset(); }
    static void turn() { QCoreApplication::processEvents(); }

    std::unique_ptr<AnswerFacade> facade;
};

TEST_F(AnswerFacadeActions, offersTheStagedActionAndTheCommitsResultsReachTheFacade)
{
    answer(workItemsAnswer);
    state->answerActions().refresh();
    turn();
    ASSERT_FALSE(facade->answerActions().isEmpty());
    EXPECT_EQ(facade->answerActions(), state->answerActions().actions().value());
    EXPECT_EQ(facade->answerActionGroupTitle(), u"Turn these 3 into tasks"_s);

    // One write: the sheet shows its fields in order, then the result of the write.
    facade->prepareAnswerAction(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    turn();
    ASSERT_TRUE(facade->hasStagedAnswerAction());
    const StagedAnswerAction staged = facade->stagedAnswerAction();
    // Also guards the two index reads that follow. The order is part of the check: description
    // first, then title.
    ASSERT_EQ(staged.fields.size(), 2);
    EXPECT_EQ(staged.fields[0].name, u"description"_s);
    EXPECT_EQ(staged.fields[1], (StagedAnswerAction::Field { u"title"_s, u"What do we do next?"_s, false }));
    // Edits are passed by field name, and here only the title is changed. The item list is empty
    // because this is a single write.
    facade->confirmAnswerAction({ { u"title"_s, u"Edited"_s } }, {});
    // The condition runs turn() itself: even when the store has its result, the facade does not
    // show it until the events are processed.
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return !facade->answerActionResult().isEmpty();
    }));
    EXPECT_EQ(facade->answerActionResult(), u"Done — Linear accepted it."_s);
    EXPECT_FALSE(facade->hasStagedAnswerAction());
    EXPECT_FALSE(facade->isCommittingAnswerAction());

    // Per item: the items the user kept, each with its outcome.
    manager.caller->outcomes = { { u"ok"_s, std::nullopt },
        { QString(), MCPConnectionError(MCPConnectionError::Code::toolFailed, u"create_issue"_s, u"no"_s) } };
    manager.caller->calls.clear();
    // The last argument asks for one write per item, so the staged action carries the answer's
    // three items.
    facade->prepareAnswerAction(action(u"linear"_s, u"Linear"_s, u"create_issue"_s, true));
    turn();
    const QList<TasksArtifact::Item> items = facade->stagedAnswerAction().items;
    ASSERT_EQ(items.size(), 3);
    // Two of the three items are kept, matching the two outcomes set above: the first succeeds and
    // the second fails. The summary therefore counts 1 of 2, and the dropped item appears nowhere
    // in it.
    facade->confirmAnswerAction({}, items.mid(0, 2));
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return facade->answerActionItemResults().size() == 2;
    }));
    EXPECT_EQ(
        facade->answerActionItemResults(), (QList<AnswerActionItemResult> { { items[0], true }, { items[1], false } }));
    EXPECT_EQ(facade->answerActionResult(), u"Created 1 of 2 in Linear. Failed: "_s + items[1].task);

    // Dismissing the sheet drops the staged action.
    facade->prepareAnswerAction(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    turn();
    ASSERT_TRUE(facade->hasStagedAnswerAction());
    facade->cancelAnswerAction();
    turn();
    EXPECT_FALSE(facade->hasStagedAnswerAction());
    // Asks the store as well, so that cancelling is known to drop the action itself and not just
    // the facade's view of it.
    EXPECT_FALSE(state->answerActions().pending().value());
}

TEST_F(AnswerFacadeActions, theRowsStatesComeFromTheStoreAndItsDismissClearsTheResult)
{
    // The sheet gets the staged values of the fields it shows, and no other: a key outside the
    // field order never reaches it.
    answer(workItemsAnswer);
    facade->prepareAnswerAction(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    turn();
    const StagedAnswerAction staged = facade->stagedAnswerAction();
    // A copy, so the insert below does not touch the store until the seam writes it back. The
    // action must have been staged by now, as an empty optional may not be dereferenced.
    appstate::PendingAnswerAction pending = *state->answerActions().pending().value();
    ASSERT_EQ(staged.fields.size(), pending.fieldOrder.size());
    for (const StagedAnswerAction::Field &field : staged.fields)
        EXPECT_EQ(field.value, pending.fields.value(field.name));
    // Added to the values but not to fieldOrder, which is what decides the fields the sheet shows.
    pending.fields.insert(u"teamId"_s, u"T-1"_s);
    seam::setPendingAnswerAction(*state, pending);
    turn();
    EXPECT_EQ(facade->stagedAnswerAction().fields, staged.fields);

    // While an action id is set as running, the facade also reports a commit in progress; the view
    // needs no separate flag from the store.
    seam::setRunningAnswerAction(*state, u"linear:create_issue"_s);
    turn();
    EXPECT_EQ(facade->runningAnswerActionID(), u"linear:create_issue"_s);
    EXPECT_TRUE(facade->isCommittingAnswerAction());
    seam::setRunningAnswerAction(*state, std::nullopt);
    turn();
    EXPECT_EQ(facade->runningAnswerActionID(), QString());

    state->answerActions().showResult(u"Done — Linear accepted it."_s);
    turn();
    ASSERT_EQ(facade->answerActionResult(), u"Done — Linear accepted it."_s);
    facade->dismissAnswerActionResult();
    turn();
    // The store holds no result at all, which the facade expresses as an empty string.
    EXPECT_FALSE(state->answerActions().result().value().has_value());
    EXPECT_EQ(facade->answerActionResult(), QString());
}

} // namespace

} // namespace VELMORA_UNITY_ID
