/*
 * Follows an assistant answer from its start to its final status and into the archive. Beginning
 * an answer moves the previous live one into the history, while the evidence list receives an
 * answer as soon as it ends. The end itself is noticed when streaming turns off, and the status is
 * then judged from the text shown so far. The tests drive that sequence by hand, including
 * superseding, stopping, feedback and deletion, and record the diagnostics events along the way.
 */
#include "AI/BackendGateway.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Conversation/Conversation.h"
#include "AppStateTestFixture.h"
#include "Dev/DevCallDiagnostics.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = AIExchangeStatus;
using Step = WorkflowStep::Status;

WorkflowStep step(qint64 id, Step status)
{
    WorkflowStep made;
    made.id = id;
    made.label = u"step %1"_s.arg(id);
    made.status = status;
    return made;
}

// Builds the store with a diagnostics recorder, so the tests can check which events an answer
// causes as well as the state it leaves.
class AnswerLifecycle : public StoreFixture
{
protected:
    AnswerLifecycle()
    {
        AppStateDependencies dependencies;
        dependencies.devCallDiagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &event, const QVariantMap &fields) {
                  events.append({ event, fields });
              });
        // The recorder goes in through the dependencies, so the store is built again with them
        // before a test uses it.
        rebuildStore(std::move(dependencies));
    }

    // A run as the prompt runs drive one: supersede, begin, stream, end.
    QUuid answer(const QString &prompt, const QString &text)
    {
        // The order matters. The text is set before streaming turns off, because that change ends
        // the answer and its status depends on the text. The answer stays live afterwards and
        // reaches the history when the next one begins.
        const QUuid id = QUuid::createUuid();
        state->conversation().supersedeActiveAI(Status::superseded, QDateTime::currentDateTimeUtc());
        state->conversation().beginAssistantAnswer(
            prompt, std::nullopt, std::nullopt, id, QDateTime::currentDateTimeUtc(), u"m"_s);
        seam::setAnswerStreaming(*state, true);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, text);
        seam::setAnswerStreaming(*state, false);
        return id;
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const auto &event : events)
            names.append(event.first);
        return names;
    }

    // Event names with their fields, in the order they were reported.
    QList<std::pair<QString, QVariantMap>> events;
};

// Blank text and text starting as an error both count as failed, and neither is archived.
TEST_F(AnswerLifecycle, theEndOfStreamingGivesTheStatusItsTextEarnsAndOnlyGoodAnswersReachTheHistory)
{
    struct Case
    {
        const char *text;
        Status status;
        bool archived;
    };
    const Case cases[] = {
        { "  The budget owner is Dana.  ", Status::succeeded, true },
        { "   ", Status::failed, false },
        { "Error: the model refused", Status::failed, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QUuid id = answer(u"  Who owns the budget?\n"_s, QString::fromUtf8(c.text));
        // Counted while this answer is still live. The filler answer of the previous round was
        // archived when this one began, so it is already included.
        const int archivedBefore = int(state->assistant().aiHistory.value().size());
        EXPECT_EQ(state->liveAnswer().answer().value().status, c.status);
        EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Who owns the budget?"_s);
        ASSERT_FALSE(state->assistant().aiExchangeEvidence.value().isEmpty());
        EXPECT_EQ(state->assistant().aiExchangeEvidence.value().last().id, id);
        EXPECT_EQ(state->assistant().aiExchangeEvidence.value().last().status, c.status);
        // Beginning another answer is what archives the one under test, so the history grows by
        // one or not at all here.
        answer(u"next"_s, u"next answer"_s);
        EXPECT_EQ(int(state->assistant().aiHistory.value().size()), archivedBefore + (c.archived ? 1 : 0));
    }
    // The stored text has lost the spaces around it.
    EXPECT_EQ(state->assistant().aiHistory.value().first().answer, u"The budget owner is Dana."_s);
}

// The answer ends once through superseding and once more through the observer of the streaming
// flag, and must be recorded a single time.
TEST_F(AnswerLifecycle, aSupersededAnswerClosesItsTraceAndIsRecordedOnceThoughItEndsTwice)
{
    const QUuid first = QUuid::createUuid();
    state->conversation().beginAssistantAnswer(
        u"first"_s, u"recap"_s, u"Recap"_s, first, QDateTime::currentDateTimeUtc(), u"m"_s);
    seam::setAnswerStreaming(*state, true);
    seam::setWorkflowSteps(
        *state, QList<WorkflowStep> { step(1, Step::succeeded), step(2, Step::running), step(3, Step::pending) });
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"partial"_s);
    const int generation = state->liveAnswer().runGeneration();

    state->conversation().supersedeActiveAI(Status::superseded, QDateTime::currentDateTimeUtc());
    // The run generation moves on by one, which sets the superseded run apart from whatever
    // follows.
    EXPECT_EQ(state->liveAnswer().runGeneration(), generation + 1);
    EXPECT_FALSE(state->liveAnswer().streaming().value());
    EXPECT_EQ(state->liveAnswer().answer().value().status, Status::superseded);
    const QList<WorkflowStep> steps = state->liveAnswer().workflowSteps().value();
    // Finished steps keep their status, the running one becomes cancelled, and the one that never
    // started becomes skipped, so no step is left open.
    EXPECT_EQ(steps.at(0).status, Step::succeeded);
    EXPECT_EQ(steps.at(1).status, Step::cancelled);
    EXPECT_EQ(steps.at(2).status, Step::skipped);
    // The observer ran too; the second terminal event changed nothing.
    EXPECT_EQ(state->assistant().aiExchangeEvidence.value().size(), 1);
    EXPECT_EQ(eventNames().count(u"assistant_terminal"_s), 1);

    // This archives the first answer with its superseded status, echo and activity. No model is
    // passed, so the live answer takes the selected one.
    state->conversation().beginAssistantAnswer(
        u"second"_s, std::nullopt, std::nullopt, QUuid::createUuid(), QDateTime::currentDateTimeUtc(), std::nullopt);
    ASSERT_EQ(state->assistant().aiHistory.value().size(), 1);
    const AIExchange archived = state->assistant().aiHistory.value().first();
    EXPECT_EQ(archived.id, first);
    EXPECT_EQ(archived.status, Status::superseded);
    EXPECT_EQ(archived.echo, u"Recap"_s);
    EXPECT_TRUE(archived.activity.has_value());
    EXPECT_EQ(state->liveAnswer().answer().value().modelID, state->assistant().selectedModelID.value())
        << "no selection: the setting";
}

TEST_F(AnswerLifecycle, anAnswerWithoutStatusOrIdIsArchivedAsSucceededUnderANewId)
{
    // Only the text is set, with no run begun before it, so the live answer has neither status nor
    // ID when the next question archives it.
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"restored text"_s);
    state->conversation().beginAssistantAnswer(
        u"q"_s, std::nullopt, std::nullopt, QUuid::createUuid(), QDateTime::currentDateTimeUtc(), u"m"_s);
    ASSERT_EQ(state->assistant().aiHistory.value().size(), 1);
    EXPECT_EQ(state->assistant().aiHistory.value().first().status, Status::succeeded);
    EXPECT_FALSE(state->assistant().aiHistory.value().first().id.isNull());
}

// The two lists share a limit of twenty but fill at different moments, so they end one answer
// apart.
TEST_F(AnswerLifecycle, theHistoryAndTheEvidenceKeepTheNewestTwenty)
{
    QList<QUuid> ids;
    for (int i = 0; i < 22; ++i)
        ids.append(answer(u"q%1"_s.arg(i), u"a%1"_s.arg(i)));
    const QList<AIExchange> history = state->assistant().aiHistory.value();
    ASSERT_EQ(history.size(), 20);
    // Of 22 answers, numbers 0 to 20 have been archived and the oldest was dropped, leaving 1 to
    // 20.
    EXPECT_EQ(history.first().id, ids.at(1)) << "the live 22nd is not archived yet; the 1st went";
    EXPECT_EQ(state->assistant().aiExchangeEvidence.value().size(), 20);
    // The evidence also has the live answer: 22 entries cut to twenty leave 2 to 21.
    EXPECT_EQ(state->assistant().aiExchangeEvidence.value().first().id, ids.at(2));
}

TEST_F(AnswerLifecycle, stoppingIsCancellationAndLeavesAFailureOnlyWhenNothingWasShown)
{
    // A stop with nothing to stop returns false and leaves the run generation alone.
    EXPECT_FALSE(state->conversation().stopAnswer()) << "nothing streams and no task runs";
    EXPECT_EQ(state->liveAnswer().runGeneration(), 0);

    // The empty case comes first, so the second round also shows that its new answer cleared the
    // failure of the first.
    for (const QString &shown : { QString(), u"Half an answer"_s }) {
        SCOPED_TRACE(shown.toStdString());
        state->conversation().beginAssistantAnswer(
            u"q"_s, std::nullopt, std::nullopt, QUuid::createUuid(), QDateTime::currentDateTimeUtc(), u"m"_s);
        seam::setAnswerStreaming(*state, true);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, shown);
        EXPECT_TRUE(state->conversation().stopAnswer());
        EXPECT_EQ(state->liveAnswer().answer().value().status, Status::cancelled);
        EXPECT_EQ(state->liveAnswer().answer().value().text, shown);
        if (shown.isEmpty())
            EXPECT_EQ(state->assistant().assistantFailure.value(),
                (AssistantFailure { u"Answer cancelled."_s, false, AssistantFailure::RetryRoute::lastAssistantRun() }));
        else
            EXPECT_FALSE(state->assistant().assistantFailure.value());
        // The failure carries a retry route, but a cancelled answer still cannot be retried
        // through it.
        EXPECT_FALSE(state->answerRun().retryFailure());
    }
    // Moves the second stopped answer into the history; the first one had no text and was passed
    // over when the second began.
    answer(u"next"_s, u"done"_s);
    // A stopped answer keeps what it showed; one that showed nothing is not kept.
    const QList<AIExchange> history = state->assistant().aiHistory.value();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().status, Status::cancelled);
    EXPECT_EQ(history.first().answer, u"Half an answer"_s);
}

// The ID must match in upper case, and the answer must not have ended yet.
TEST_F(AnswerLifecycle, theTestCancelActsOnlyOnTheAnswerInProgressNamedInUpperCase)
{
    const QUuid id = QUuid::createUuid();
    state->conversation().beginAssistantAnswer(
        u"q"_s, std::nullopt, std::nullopt, id, QDateTime::currentDateTimeUtc(), u"m"_s);
    EXPECT_FALSE(
        state->conversation().debugCancelAssistantPrompt(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    // QUuid writes lower case, so the right ID is refused here for its letter case alone.
    EXPECT_FALSE(state->conversation().debugCancelAssistantPrompt(id.toString(QUuid::WithoutBraces)));
    EXPECT_TRUE(state->conversation().debugCancelAssistantPrompt(id.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(state->liveAnswer().answer().value().status, Status::cancelled);
    // The same call that worked a moment ago fails now, because the answer is already cancelled.
    EXPECT_FALSE(state->conversation().debugCancelAssistantPrompt(id.toString(QUuid::WithoutBraces).toUpper()));
}

TEST_F(AnswerLifecycle, feedbackAndDeletionApplyToArchivedExchanges)
{
    const QUuid archived = answer(u"q1"_s, u"a1"_s);
    // This answer has ended, but it is not in the history until another one begins.
    const QUuid live = answer(u"q2"_s, u"a2"_s);
    const AnswerFeedback helpful(AnswerFeedback::Rating::helpful, u"spot on"_s, QDateTime::currentDateTimeUtc());

    state->conversation().recordAnswerFeedback(helpful, live);
    EXPECT_FALSE(state->assistant().aiExchangeEvidence.value().last().feedback)
        << "only in the evidence: nothing changes";
    // Feedback on an archived exchange is written to the history and to the evidence; passing no
    // feedback removes it from the history again.
    state->conversation().recordAnswerFeedback(helpful, archived);
    EXPECT_EQ(state->assistant().aiHistory.value().first().feedback, helpful);
    EXPECT_EQ(state->assistant().aiExchangeEvidence.value().first().feedback, helpful);
    state->conversation().recordAnswerFeedback(std::nullopt, archived);
    EXPECT_FALSE(state->assistant().aiHistory.value().first().feedback);

    // A stored undo belongs to its exchange and has to go with it, or it would refer to an answer
    // that no longer exists.
    seam::setRefineUndo(*state,
        QHash<AnswerRefine::Target, appstate::RefineUndo> {
            { AnswerRefine::Target::makeExchange(archived), appstate::RefineUndo {} } });
    state->conversation().deleteExchange(archived);
    EXPECT_TRUE(state->assistant().aiHistory.value().isEmpty());
    EXPECT_TRUE(state->answerRefinement().undo().value().isEmpty());
    EXPECT_EQ(state->assistant().aiExchangeEvidence.value().size(), 2) << "the evidence is kept";
}

TEST_F(AnswerLifecycle, diagnosticsNameTheExchangeButNeverHoldThePromptOrAnswerText)
{
    // Each text holds a word to search for: Dana in the prompt and confidential in the answer.
    answer(u"What is Dana's salary?"_s, u"It is confidential."_s);
    ASSERT_EQ(eventNames(),
        (QStringList { u"assistant_prompt"_s, u"assistant_terminal"_s, u"workflow_terminal_snapshot"_s }));
    for (const auto &[name, fields] : events)
        for (const QVariant &value : fields)
            EXPECT_FALSE(value.toString().contains(u"Dana"_s) || value.toString().contains(u"confidential"_s))
                << name.toStdString();
    // The second of the three events is the terminal one, as the order checked above guarantees.
    const QVariantMap terminal = events.at(1).second;
    EXPECT_EQ(terminal.value(u"status"_s).toString(), u"succeeded"_s);
    EXPECT_EQ(terminal.value(u"provider"_s).toString(), u"orchestrated"_s) << "no catalogue model has id m";
    EXPECT_EQ(terminal.value(u"estimatedOutputTokens"_s).toInt(), 5) << "19 characters, rounded up";
}

} // namespace

} // namespace VELMORA_UNITY_ID
