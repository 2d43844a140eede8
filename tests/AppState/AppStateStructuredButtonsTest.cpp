/*
 * Presses the structured summary and tasks buttons against a scripted server and checks the
 * requests sent, the step details shown and the answer published. A run asks for a draft, checks
 * it against the transcript, asks for one repair if something failed, downgrades what still fails,
 * and publishes the result with a footer; a follow-up request comes last. The server script tells
 * these requests apart by phrases in their bodies. A press returns before its run is over, so
 * tests wait for the run to end, and also for the follow-up prompts where they look at that last
 * request.
 */
#include "AI/StructuredButtonService.h"
#include "AppState/AnswerRun/AnswerRun.h"

#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AssistantBackendFixture.h"
#include "support/RunAsync.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Both markers are pieces of the instructions sent with the requests. If that wording changes, a
// repair or follow-up request is taken for a draft here and gets the wrong reply.
const QString repairMarker = u"You repair a structured meeting artifact"_s;
const QString followUpMarker = u"You design quick follow-up actions"_s;

// The summary and tasks buttons against a loopback backend: the draft, the one repair and the
// follow-up request each get their own scripted reply.
class StructuredButtons : public AssistantBackendFixture
{
protected:
    // Drafts are checked against these two lines. Dana and the sentence about the beta can be
    // found in them and Priya cannot, and the cases below depend on that.
    StructuredButtons()
    {
        seam::setTranscript(*state,
            { line(u"Dana will send the budget by Friday."_s), line(u"We agreed to ship the beta in March."_s) });
    }

    static TranscriptEntry line(const QString &text)
    {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, QDateTime::currentDateTimeUtc());
    }

    // The follow-up marker is tested first, then the repair marker, and anything else counts as a
    // draft. Without a repair argument a repair request gets an empty reply. The texts are
    // captured by value because the handler is called long after this function has returned.
    void script(const QString &draft, const QString &repair = QString())
    {
        server.on("POST", chatPath, [draft, repair](const RecordedRequest &request) {
            const QString body = QString::fromUtf8(request.body);
            if (body.contains(followUpMarker))
                return reply(u"[]"_s);
            return reply(body.contains(repairMarker) ? repair : draft);
        });
    }

    // Starts the run and comes straight back, so a test can still change the account or queue
    // other work before the run gets going. The id passed on is the one that later appears as the
    // answer's promptID.
    void press(StructuredButtonService::Kind kind)
    {
        state->structuredButtons().run(
            kind == StructuredButtonService::Kind::summary ? u"summary"_s : u"tasks"_s, kind, std::nullopt);
    }

    // Streaming is also off before the first run, so a finished handle is required as well.
    // Follow-up prompts are not part of this condition; tests that need them wait for them
    // separately.
    bool runEnded() const
    {
        return !state->liveAnswer().streaming().value() && state->liveAnswer().run()
            && state->liveAnswer().run()->isFinished();
    }

    // "label: detail" each time a step's detail changes, in order.
    void recordStepDetails()
    {
        // Details remembered from an earlier case would hide an equal first detail in the next
        // one.
        m_lastDetails.clear();
        // The subscription lasts as long as the notifier object. Assigning a new one ends the
        // previous one, so with one call per case each change is still recorded once.
        m_stepNotifier = state->liveAnswer().workflowSteps().addNotifier([this] {
            for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value()) {
                // The notifier fires for a change anywhere in the list, so each step is compared
                // with the last detail seen under its label. A label not seen before gives an
                // empty string, which means an empty detail is not recorded.
                if (step.detail && m_lastDetails.value(step.label) != *step.detail) {
                    m_lastDetails.insert(step.label, *step.detail);
                    details.append(step.label + u": "_s + *step.detail);
                }
            }
        });
    }

    QStringList details;

private:
    std::optional<QPropertyNotifier> m_stepNotifier;
    QHash<QString, QString> m_lastDetails;
};

TEST_F(StructuredButtons, aDraftIsValidatedRepairedOnceOrDowngradedAndPublishedWithItsFooter)
{
    struct Case
    {
        const char *name;
        StructuredButtonService::Kind kind;
        QString draft;
        QString repair;
        QString footer;
        QStringList details;
        // Text that the published answer must contain. An empty one is found in any answer, which
        // leaves the other checks to decide that case.
        QString inAnswer;
    };
    // In the first case the quote starts with a small "we" and still passes, so case is ignored.
    // The second has two issues, the unknown owner Priya and a blank task, and its JSON is found
    // behind the word "Here:". In the third the repair is not JSON, so the owner becomes [OWNER?]
    // and 1 detail is counted. The fourth gets a readable repair, but an empty list counts as an
    // issue both times and ends as 1 downgraded detail.
    const Case cases[] = {
        { "a draft that passes", StructuredButtonService::Kind::summary,
            uR"({"tldr":["Beta ships in March"],"decisions":[{"text":"Ship the beta","quote":"we agreed to ship the beta in March"}],"actions":[{"task":"Send the budget","owner":"Dana"}],"openQuestions":["Who tests the beta?"]})"_s,
            QString(), u"\n\n_✓ Validated against the transcript._"_s,
            { u"Validate against transcript: Draft passed"_s }, u"Beta ships in March"_s },
        { "two issues that the repair fixes", StructuredButtonService::Kind::tasks,
            uR"(Here: {"items":[{"task":"Send the budget","owner":"Priya"},{"task":"  ","owner":"Dana"}]})"_s,
            uR"({"items":[{"task":"Send the budget","owner":"Dana"}]})"_s,
            u"\n\n_✓ Validated against the transcript (after one repair pass)._"_s,
            { u"Validate against transcript: Found 2 issues"_s,
                u"Repair validation issues: Requesting a targeted repair"_s,
                u"Repair validation issues: Repair returned"_s,
                u"Validate against transcript: Draft and repaired result passed"_s },
            u"Dana"_s },
        { "one issue and no usable repair", StructuredButtonService::Kind::tasks,
            uR"({"items":[{"task":"Send the budget","owner":"Priya"}]})"_s, u"I could not fix it."_s,
            u"\n\n_⚠️ 1 unverifiable detail downgraded (quote dropped / owner flagged) rather than kept unchecked._"_s,
            { u"Validate against transcript: Found 1 issue"_s,
                u"Repair validation issues: Requesting a targeted repair"_s,
                u"Repair validation issues: No usable repair; applying safe local downgrade"_s,
                u"Validate against transcript: Rechecked; 1 unsafe detail downgraded"_s },
            u"[OWNER?]"_s },
        { "no items, before and after the repair", StructuredButtonService::Kind::tasks, uR"({"items":[]})"_s,
            uR"({"items":[]})"_s,
            u"\n\n_⚠️ 1 unverifiable detail downgraded (quote dropped / owner flagged) rather than kept unchecked._"_s,
            { u"Validate against transcript: Found 1 issue"_s,
                u"Repair validation issues: Requesting a targeted repair"_s,
                u"Repair validation issues: Repair returned"_s,
                u"Validate against transcript: Rechecked; 1 unsafe detail downgraded"_s },
            QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        details.clear();
        recordStepDetails();
        script(c.draft, c.repair);
        // One server counts requests across all the cases, so each case looks only at those that
        // came after this point.
        const int requestsBefore = server.requestCount();
        press(c.kind);
        ASSERT_TRUE(waitUntil([&] { return runEnded() && !state->liveAnswer().followUpPrompts().value().isEmpty(); }));

        const QString answer = state->liveAnswer().answer().value().text;
        EXPECT_TRUE(answer.endsWith(c.footer)) << answer.toStdString();
        EXPECT_TRUE(answer.contains(c.inAnswer)) << answer.toStdString();
        EXPECT_FALSE(answer.contains(u"Priya"_s)) << "an unverified owner is never shown";
        EXPECT_EQ(details, c.details);
        EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::succeeded);
        EXPECT_FALSE(state->assistant().assistantFailure.value());
        ASSERT_TRUE(state->structuredButtons().artifact().value());

        // The draft, the repair only when something failed, then the follow-up request.
        const QList<QByteArray> sent = bodies().mid(requestsBefore);
        // A draft that passes leaves a single detail and each repair path leaves four, so more
        // than one means that a repair was requested. That makes three requests instead of two,
        // and the second is then the repair rather than the follow-up.
        const bool repaired = c.details.size() > 1;
        ASSERT_EQ(sent.size(), repaired ? 3 : 2);
        EXPECT_EQ(QString::fromUtf8(sent[1]).contains(repairMarker), repaired);
        EXPECT_TRUE(QString::fromUtf8(sent.last()).contains(followUpMarker));
    }
    // Only the summary carried open questions; the tasks runs left them alone.
    EXPECT_EQ(state->assistant().sessionOpenQuestions.value(), QStringList { u"Who tests the beta?"_s });
}

// The draft's system text names the labels [You], [Other speaker] and [Unidentified speaker]: the
// transcript it sends carries those, never the capture tracks' names.
TEST_F(StructuredButtons, theDraftSendsTheTranscriptUnderTheLabelsItsInstructionsName)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    // One entry for each label: the microphone becomes [You], system audio with the deepgram
    // engine [Other speaker], and system audio with the local engine [Unidentified speaker].
    seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"I will send the budget."_s, at),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"We ship the beta in March."_s,
                at.addSecs(4), std::nullopt, TranscriptionEngine::deepgram),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Sounds right."_s, at.addSecs(8),
                std::nullopt, TranscriptionEngine::local) });
    script(uR"({"tldr":["Beta ships in March"]})"_s);
    press(StructuredButtonService::Kind::summary);
    ASSERT_TRUE(waitUntil([&] { return runEnded(); }));
    ASSERT_FALSE(bodies().isEmpty());
    const QString draft = QString::fromUtf8(bodies().first());
    EXPECT_TRUE(draft.contains(u"Transcript lines are labeled [You]"_s));
    // The leading bracket closes the field in front of the label, so these strings match
    // transcript lines and not the instructions, which name the same labels.
    for (const QString &said : { u"][You] I will send the budget."_s, u"][Other speaker] We ship the beta in March."_s,
             u"][Unidentified speaker] Sounds right."_s })
        EXPECT_TRUE(draft.contains(said)) << said.toStdString();
    EXPECT_FALSE(draft.contains(u"[mic]"_s) || draft.contains(u"[system]"_s)) << draft.toStdString();
}

TEST_F(StructuredButtons, anUnreadableDraftFailsItsStepWithoutARetryAndPublishesNothing)
{
    // There is no JSON to read here. After an unusable repair the draft can still be downgraded,
    // but an unreadable draft leaves nothing to work on, so the run ends at its first step.
    script(u"Sorry, I can't do that."_s);
    press(StructuredButtonService::Kind::tasks);
    ASSERT_TRUE(waitUntil([&] { return runEnded(); }));
    const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.startsWith(u"Couldn't build the structured output from the model's reply"_s))
        << failure->message.toStdString();
    EXPECT_FALSE(failure->canRetry);
    EXPECT_FALSE(state->structuredButtons().artifact().value());
    const QList<WorkflowStep> steps = state->liveAnswer().workflowSteps().value();
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.first().label, u"Draft structured answer"_s);
    EXPECT_EQ(steps.first().status, WorkflowStep::Status::failed);
    EXPECT_EQ(steps.first().detail, u"Step failed; no data was written"_s);
}

TEST_F(StructuredButtons, anAccountChangeAtTheStartFailsBeforeAnythingIsSentAndOffersTheButtonsOwnRetry)
{
    struct Case
    {
        const char *name;
        std::function<void()> change;
        QString message;
    };
    // Signing out and coming back with the same id does not restore the session the press began
    // with. The run fails in both cases, and only the message tells them apart.
    const Case cases[] = {
        { "signed out after the press", [this] { signOut(); },
            u"Couldn't run that — your account signed in or out while it started."_s },
        { "the same account came back",
            [this] {
                signOut();
                signIn(account(u"u-1"_s));
            },
            u"Couldn't reach your account session to run that — check the connection and try again."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case ends signed out, so each turn signs in again before its press.
        signIn(account(u"u-1"_s));
        press(StructuredButtonService::Kind::summary);
        // The account changes right after the press and before the test waits, so the run meets
        // the new state while it is still starting.
        c.change();
        ASSERT_TRUE(waitUntil([&] { return runEnded(); }));
        const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_TRUE(failure->canRetry);
        EXPECT_EQ(failure->retryRoute, AssistantFailure::RetryRoute::structuredButton());
        EXPECT_EQ(server.requestCount(), 0) << "nothing is sent for a run that failed at its start";
        // The failure offers a retry, yet the store refuses to run it: a retry is tied to the
        // account that was signed in at the press.
        EXPECT_FALSE(state->answerRun().retryFailure()) << "the press's account is gone";
    }
}

TEST_F(StructuredButtons, aRetryOfAFailedButtonRunsTheButtonAgainNotTheLastTypedQuestion)
{
    // Runs a typed question first, so that there is one a retry could pick up by mistake.
    server.on("POST", chatPath, reply(u"The owner is Dana."_s));
    state->answerRun().run(u"Who owns the budget?"_s, {}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !state->liveAnswer().streaming().value(); }));
    script(uR"({"tldr":["Beta ships in March"]})"_s);
    press(StructuredButtonService::Kind::summary);
    ASSERT_TRUE(waitUntil([&] { return runEnded() && !state->liveAnswer().followUpPrompts().value().isEmpty(); }));
    const int requestsBefore = server.requestCount();

    // The failure is set by hand, with the route that a failed button run reports. That route is
    // what makes the retry press the summary button again instead of asking the last question.
    seam::setAssistantFailure(*state,
        AssistantFailure { u"Couldn't reach your account session to run that — check the connection and try again."_s,
            true, AssistantFailure::RetryRoute::structuredButton() });
    ASSERT_TRUE(state->answerRun().retryFailure());
    ASSERT_TRUE(waitUntil([&] { return runEnded() && !state->liveAnswer().followUpPrompts().value().isEmpty(); }));
    EXPECT_FALSE(state->assistant().assistantFailure.value());
    EXPECT_EQ(state->liveAnswer().answer().value().promptID, u"summary"_s);
    EXPECT_TRUE(state->liveAnswer().answer().value().text.contains(u"Beta ships in March"_s));
    // Only requests made after the retry count, since the typed question did go out in an earlier
    // one.
    const QList<QByteArray> sent = bodies().mid(requestsBefore);
    ASSERT_FALSE(sent.isEmpty());
    for (const QByteArray &body : sent)
        EXPECT_FALSE(body.contains("Who owns the budget?")) << "the retry never replays the typed question";
}

TEST_F(StructuredButtons, aDraftThatReturnsAfterANewerAnswerStartedLeavesThatAnswerAlone)
{
    // The last argument holds this reply back until releaseHeldParts. Queued replies go out in
    // order, so the test waits for the first request before it starts the second run; otherwise
    // the newer question could receive the held draft.
    server.enqueue("POST", chatPath, reply(uR"({"tldr":["Old run"]})"_s, true));
    server.enqueue("POST", chatPath, reply(u"The newer answer."_s));
    press(StructuredButtonService::Kind::summary);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    // Copied now, because the newer run puts its own handle into the same field and the test still
    // has to see the button's task end.
    const AnyTaskHandle button = *state->liveAnswer().run();

    state->answerRun().run(u"What is next?"_s, {}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !state->liveAnswer().streaming().value(); }));
    server.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return button.isFinished(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"The newer answer."_s);
    EXPECT_FALSE(state->structuredButtons().artifact().value());
    // The two are the held draft and the newer question. A superseded run that went on would have
    // added a follow-up request.
    EXPECT_EQ(server.requestCount(), 2) << "no repair and no follow-ups for the superseded run";
}

TEST_F(StructuredButtons, aGroundedRunDisclosesTheSourcesItCouldNotReadUnderTheAnswer)
{
    seam::setDesignedPromptWorkflows(*state, QHash<QString, PromptWorkflow> { { u"summary"_s, PromptWorkflow {} } });
    QString groundedQuery;
    // This source adds a sentence to the context it is given and reports two gaps, the ledger and
    // the Notes connector. It keeps the query in a local variable by reference, so the run has to
    // end before the test does.
    seam::setStructuredButtonGroundingSource(*state,
        [&groundedQuery](TaskContext, PromptWorkflow, QString, QString query, int, appstate::AccountOperationContext,
            appstate::AccountBoundModelLease, QString context) -> QCoro::Task<appstate::StructuredButtonGrounding> {
            groundedQuery = query;
            co_return appstate::StructuredButtonGrounding { .context
                = context + u"\nGrounded: the board approved the beta."_s,
                .ledgerGap = GroundingReadState::unavailable,
                .connectorGaps = { GroundingSourceRead { u"notes"_s, u"Notes"_s, GroundingReadState::unavailable } } };
        });
    script(uR"({"tldr":["Beta ships in March"]})"_s);
    press(StructuredButtonService::Kind::summary);
    ASSERT_TRUE(waitUntil([&] { return runEnded() && !state->liveAnswer().followUpPrompts().value().isEmpty(); }));

    EXPECT_TRUE(groundedQuery.contains(u"ship the beta in March"_s)) << "the grounding query comes from the call";
    EXPECT_TRUE(QString::fromUtf8(bodies().first()).contains(u"the board approved the beta"_s));
    const QString answer = state->liveAnswer().answer().value().text;
    // The notes follow the validation footer in a fixed order, the ledger first and the connectors
    // after it, each with its own wording. So here the answer ends with the Notes line and not
    // with the footer.
    EXPECT_TRUE(answer.contains(u"Validated against the transcript._\n\n_Answered without your Decision Ledger — it "
                                u"couldn't be reached, so your filed decisions were not checked._"_s))
        << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(u"_Answered without Notes — it couldn't be reached, so it was not checked._"_s));
    EXPECT_TRUE(QString::fromUtf8(bodies().last()).contains(u"the board approved the beta"_s))
        << "the follow-ups see the grounded material";
}

TEST(ValidationFooter, namesTheRepairAndCountsDowngradedDetails)
{
    // With nothing downgraded the footer mentions the repair pass. As soon as a detail was
    // downgraded the count takes over, and the repair goes unmentioned although the flag is still
    // true. Three gives "details", while the cases above expect "1 unverifiable detail".
    EXPECT_EQ(
        appstate::validationFooter(true, 0), u"\n\n_✓ Validated against the transcript (after one repair pass)._"_s);
    EXPECT_EQ(appstate::validationFooter(true, 3),
        u"\n\n_⚠️ 3 unverifiable details downgraded (quote dropped / owner flagged) rather than kept unchecked._"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
