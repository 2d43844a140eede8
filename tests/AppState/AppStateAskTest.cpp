/*
 * Sends questions through the composer and checks what happens between asking and answering:
 * whether the question is held for clarification, by the local planner or by the model, and which
 * prompt the answer finally runs with. A loopback server plays the model; its handler counts
 * assessments and logs the bodies of other chat requests, while a wrapper around the gateway notes
 * how requests take their turns. Tests choose the assessment reply before asking, then wait on
 * request counts or store state. Several change the account, the recording status, the question or
 * the manual clock while that reply is outstanding.
 */
#include "AI/LocalServerTurns.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppStateTestFixture.h"
#include "MCP/MCPConnectionFixture.h"

#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Composer/Composer.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Config/ConfigSelection.h"
#include "LoopbackBackend.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using RecordingStatus = appstate::RecordingStatus;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray chatPath = "/api/llm/chat";

// Builds one server-sent event. The JSON must be compact, because a line break inside it would end
// the data line early; the blank line closes the event.
QByteArray deltaEvent(const QString &text)
{
    return "data: " + QJsonDocument(QJsonObject { { u"delta"_s, text } }).toJson(QJsonDocument::Compact) + "\n\n";
}

// Sends the whole text as a single delta, followed by the marker that ends the stream.
Response streamedText(const QString &text)
{
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    response.part(1ms, deltaEvent(text));
    response.part(1ms, "data: [DONE]\n\n");
    return response;
}

// This JSON is the model's text, not the response body: deltaEvent wraps it once more as a string
// inside the delta object.
const QString oneQuestion
    = uR"({"needed":true,"questions":[{"header":"Budget","question":"Which budget?","options":[{"label":"Q3 plan"},{"label":"Hiring plan"}]}]})"_s;
const QString nothingToAsk = uR"({"needed":false})"_s;

// The model's questions, held until the test releases them.
Response heldQuestions()
{
    // The end marker is held together with the questions, so the stream cannot finish before the
    // test releases it.
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    response.heldPart(deltaEvent(oneQuestion) + "data: [DONE]\n\n");
    return response;
}

// The text includes the name, so two files made here differ in content as well as in name.
ImportedContextFile localFile(const QString &name)
{
    ImportedContextFile file;
    file.name = name;
    file.text = u"text of "_s + name;
    file.origin = ImportedContextOrigin(ImportedContextOrigin::local);
    return file;
}

using Manager = ActivatedConnectorManager;

// Passes every request on, noting whether it went as the user's own (the turn it takes on a
// local server) and how its system text begins.
class TurnNotingGateway final : public LLMGateway
{
public:
    explicit TurnNotingGateway(std::shared_ptr<LLMGateway> next)
        : m_next(std::move(next))
    { }
    using LLMGateway::streamChat;
    // Notes the call first, then forwards it directly or through the shared turns. The wrapped
    // gateway is called with the attempt's own context and handler in the second case, so that
    // stopping an attempt reaches the request it sent. The arguments are copied into the lambda
    // because it may run later than this call, once the turn comes.
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override
    {
        // Thirty characters are enough to tell the requests apart: the assessment is noted as "You
        // decide whether a request t".
        turns.append({ system.left(30), LocalServerTurns::isForUser(context) });
        if (!throughTurns)
            co_return co_await m_next->streamChat(context, system, user, images, model, maxOutputTokens, onDelta);
        // As the local server's chain sends it: in its turn.
        co_return co_await LocalServerTurns::shared()->run(
            context,
            [this, system, user, images, model, maxOutputTokens](
                TaskContext attempt, DeltaHandler pieces) -> QCoro::Task<QString> {
                // Written inside the turn and not at the call, so the list gives the order in
                // which requests went out. A request that is stopped and sent again appears twice.
                started.append(system.left(30));
                co_return co_await m_next->streamChat(attempt, system, user, images, model, maxOutputTokens, pieces);
            },
            onDelta);
    }
    // The overload that takes the user text as a cached prefix and a volatile suffix. It keeps the
    // same notes, so a test need not know which of the two the store calls.
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override
    {
        turns.append({ system.left(30), LocalServerTurns::isForUser(context) });
        if (!throughTurns)
            co_return co_await m_next->streamChat(
                context, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage, onDelta);
        co_return co_await LocalServerTurns::shared()->run(
            context,
            [this, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage](
                TaskContext attempt, DeltaHandler pieces) -> QCoro::Task<QString> {
                started.append(system.left(30));
                co_return co_await m_next->streamChat(
                    attempt, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage, pieces);
            },
            onDelta);
    }

    // The start of the system text, and whether the context was marked as the user's own, in the
    // order of the calls.
    QList<std::pair<QString, bool>> turns;
    // Whether requests take their turns as on a local server, and how they went out.
    bool throughTurns = false;
    // Stays empty unless throughTurns is set, except for what a test appends itself.
    QStringList started;

private:
    std::shared_ptr<LLMGateway> m_next;
};

// Questions go to a managed backend on a loopback port: the assessment and the answer are two
// requests on the same chat route, told apart by the assessment's system text.
class Ask : public StoreFixture
{
protected:
    Ask()
    {
        AppStateDependencies dependencies;
        // The wrapper is kept in a member as well as in the dependencies, so tests can read its
        // notes after the store has taken it.
        noting = std::make_shared<TurnNotingGateway>(loopbackBackendGateway(network, server));
        dependencies.llm = noting;
        // With the manual clock as the store's sleeper, a timeout passes when a test advances the
        // clock and not by waiting.
        dependencies.storeSleeper = &clock;
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        // The reply is read from the member when a request arrives, so a test can change it
        // between two questions. Whatever is not an assessment is logged in answers and gets the
        // same short text.
        server.on("POST", chatPath, [this](const RecordedRequest &request) {
            if (isAssessment(request)) {
                ++assessments;
                return assessmentReply;
            }
            answers.append(request.body);
            return streamedText(u"Answer."_s);
        });
    }
    // The store belongs to the base class and would outlive this class's members. It is destroyed
    // here first, because it uses the clock, the network and the server declared below.
    ~Ask() override { state.reset(); }

    static bool isAssessment(const RecordedRequest &request)
    {
        // Searches the raw JSON body, which works because the phrase has no characters that JSON
        // would escape.
        return request.body.contains("You decide whether a request");
    }
    // Both halves are needed: before the question has gone out nothing is streaming either, so the
    // second half alone would already be true.
    bool answered() const { return !answers.isEmpty() && !state->liveAnswer().streaming().value(); }

    ManualClock clock;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<TurnNotingGateway> noting;
    // By default the model has nothing to ask, so a question passes through the check to its
    // answer.
    Response assessmentReply = streamedText(nothingToAsk);
    int assessments = 0;
    QList<QByteArray> answers;
};

} // namespace

TEST_F(Ask, aQuestionGoesStraightToTheAnswerWhenClarificationMayNotBeAsked)
{
    struct Case
    {
        const char *name;
        bool settingOn;
        RecordingStatus status;
    };
    const Case cases[] = {
        { "the setting is off", false, RecordingStatus::idle },
        { "the call is being recorded", true, RecordingStatus::recording },
    };
    // Questions the model would ask, and a local question the planner would ask.
    assessmentReply = streamedText(oneQuestion);
    // Two files that could both be "the deck" are what makes the local planner ask, as a later
    // test shows. Here the planner must stay silent too.
    seam::setContextFiles(*state, { localFile(u"Q3 plan.pdf"_s), localFile(u"Hiring plan.docx"_s) });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A request left over from the first case would satisfy answered() before the second case
        // has sent anything.
        answers.clear();
        UserDefaults::standard().setBool(u"copilot.clarify"_s, c.settingOn);
        seam::setStatus(*state, c.status);
        // The prompt is trimmed: the leading blanks and the trailing line break are gone in the
        // prompt checked below.
        state->composer().ask(u"  What does the deck say about the budget?\n"_s);
        EXPECT_FALSE(state->composer().pendingClarification().value());
        ASSERT_TRUE(waitUntil([&] { return answered(); }));
        EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"What does the deck say about the budget?"_s);
    }
    // Counted after the loop, so it covers both cases.
    EXPECT_EQ(assessments, 0);
}

// The check the answer waits on and the answer itself take the user's turn on a local server;
// the follow-up chips asked for afterwards are background work.
TEST_F(Ask, theAssessmentAndTheAnswerGoAsTheUsersOwnAndTheFollowUpChipsDoNot)
{
    state->composer().ask(u"Who owns the budget?"_s);
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    // The follow-up request comes after the answer has ended, so waiting for the answer alone
    // would read the notes too early.
    ASSERT_TRUE(waitUntil(
        [&] { return state->liveAnswer().followUpTask() && state->liveAnswer().followUpTask()->isFinished(); }));
    // The order is check, answer, chips. The size is asserted because the lines below index up to
    // 2.
    ASSERT_EQ(noting->turns.size(), 3);
    EXPECT_EQ(noting->turns.at(0), std::pair(u"You decide whether a request t"_s, true));
    EXPECT_TRUE(noting->turns.at(1).second) << noting->turns.at(1).first.toStdString();
    EXPECT_FALSE(noting->turns.at(2).second) << noting->turns.at(2).first.toStdString();
}

// From the check to the answer it lets through, the question holds the local server's turn: a
// background request that waited on the check goes out after the answer, never between the two.
TEST_F(Ask, aBackgroundRequestWaitingOnTheCheckGoesOutAfterTheAnswerNotBetween)
{
    // Routes the store's requests through the shared turns, where they compete with the background
    // request below.
    noting->throughTurns = true;
    Response heldCheck(200);
    heldCheck.header("Content-Type", "text/event-stream").chunked();
    heldCheck.heldPart(deltaEvent(nothingToAsk) + "data: [DONE]\n\n");
    assessmentReply = heldCheck;
    state->composer().ask(u"Who owns the budget?"_s);
    // The check must have reached the server, and so hold the turn, before the background request
    // is spawned. Otherwise the background request could find the turn free and go first.
    ASSERT_TRUE(server.waitForRequests(1));

    // A plain TaskContext carries no mark of the user, so this request queues as background work.
    const TaskHandle<QString> background = async::spawn(TaskContext(), [this](TaskContext task) {
        return LocalServerTurns::shared()->run(
            task,
            [this](TaskContext, DeltaHandler) -> QCoro::Task<QString> {
                noting->started.append(u"background"_s);
                co_return u"polished"_s;
            },
            nullptr);
    });
    // Releasing the check earlier would prove nothing, since the background request might not have
    // been waiting yet.
    ASSERT_TRUE(waitUntil([] { return LocalServerTurns::shared()->backgroundWaiting() == 1; }));

    server.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    EXPECT_EQ(runAsync(background.value()), u"polished"_s);
    // At least three, because the follow-up chips may have gone out as well by now.
    ASSERT_GE(noting->started.size(), 3);
    // The check, the answer, then the background request.
    EXPECT_EQ(noting->started.mid(0, 3),
        (QStringList { u"You decide whether a request t"_s, u"You are an AI assistant analyz"_s, u"background"_s }))
        << noting->started.join(u" | "_s).toStdString();
    EXPECT_EQ(noting->started.count(u"background"_s), 1) << "the background request went out and was stopped";
}

TEST_F(Ask, theLocalPlannerHoldsAnAmbiguousQuestionWithoutCallingTheModel)
{
    seam::setContextFiles(*state, { localFile(u"Q3 plan.pdf"_s), localFile(u"Hiring plan.docx"_s) });
    // The planner decides within the call, so the pending question can be read at once, with no
    // wait and with the clarifying flag off.
    state->composer().ask(u"Summarise the deck"_s);
    const std::optional<PendingClarification> pending = state->composer().pendingClarification().value();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->prompt, u"Summarise the deck"_s);
    ASSERT_EQ(pending->questions.size(), 1);
    ASSERT_EQ(pending->questions.first().options.size(), 2);
    EXPECT_EQ(pending->questions.first().options.at(0).label, u"Q3 plan.pdf"_s);
    EXPECT_FALSE(state->composer().clarifying().value());

    // Answering folds the choice into the question that runs.
    const ClarifyingQuestion &question = pending->questions.first();
    // The second option is chosen by id. Its label, the second file's name, then has to turn up in
    // the body of the answer request.
    state->composer().resolveClarification({ { question.id, { question.options.at(1).id }, QString() } });
    EXPECT_FALSE(state->composer().pendingClarification().value());
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    // Answering a local question does not lead to a second check by the model.
    EXPECT_EQ(assessments, 0);
    // The original question stays in front, and the choices follow it after a blank line.
    EXPECT_TRUE(state->liveAnswer().answer().value().prompt.startsWith(u"Summarise the deck\n\nClarifications"_s));
    EXPECT_TRUE(answers.constLast().contains("Hiring plan.docx"));
}

TEST_F(Ask, mutedAndNonTaskConnectorsAreNoTrackersToAskAbout)
{
    Manager manager;
    MCPConnectionFixture::setCatalog(manager, { { .id = u"linear"_s }, { .id = u"jira"_s }, { .id = u"notes"_s } });
    MCPConnectionFixture::setAuthorized(manager, { u"linear"_s, u"jira"_s, u"notes"_s });
    state->assistantSettings().setMCP(&manager);
    // Returning no name marks a connector that takes no tasks. Of the three authorized connectors
    // the notes one drops out, which leaves two possible trackers and thus something to ask.
    state->composer().setConnectorTaskTrackerName(
        [](const MCPConnectionManager &, const MCPServerDescriptor &server) -> std::optional<QString> {
            if (server.id == u"notes"_s)
                return std::nullopt;
            return server.id.toUpper();
        });
    EXPECT_TRUE(state->composer().tierZeroClarification(u"File it in the tracker"_s)) << "two trackers take tasks";

    // The muted list uses the app id with its "mcp:" prefix, not the bare server id. Muting one of
    // the two trackers leaves a single candidate.
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:jira"_s });
    EXPECT_FALSE(state->composer().tierZeroClarification(u"File it in the tracker"_s))
        << "one tracker left: nothing to ask";
    // The manager is local to this test and the store was given its address, so it is detached
    // before it goes out of scope.
    state->assistantSettings().setMCP(nullptr);
}

TEST_F(Ask, theModelsQuestionsHoldTheQuestionAndSkippingRunsItUnchanged)
{
    assessmentReply = streamedText(oneQuestion);
    state->composer().ask(u"How are we doing on budget?"_s);
    // The flag is set before ask() returns and is cleared once the questions are there; the answer
    // request has not been sent at that point.
    EXPECT_TRUE(state->composer().clarifying().value());
    ASSERT_TRUE(waitUntil([&] { return state->composer().pendingClarification().value().has_value(); }));
    EXPECT_FALSE(state->composer().clarifying().value());
    EXPECT_EQ(state->composer().pendingClarification().value()->questions.first().question, u"Which budget?"_s);
    EXPECT_TRUE(answers.isEmpty());

    // Skipping adds no clarification text, so the prompt is the question as it was asked.
    state->composer().skipClarification();
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"How are we doing on budget?"_s);
}

TEST_F(Ask, askingAgainDropsThePendingQuestionsAndAssessesTheNewQuestionAlone)
{
    assessmentReply = streamedText(oneQuestion);
    state->composer().ask(u"How are we doing on budget?"_s);
    ASSERT_TRUE(waitUntil([&] { return state->composer().pendingClarification().value().has_value(); }));

    // Set before the second question, because the handler picks its reply when the request
    // arrives.
    assessmentReply = streamedText(nothingToAsk);
    state->composer().ask(u"Who owns hiring?"_s);
    EXPECT_FALSE(state->composer().pendingClarification().value()) << "dropped unanswered";
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    EXPECT_EQ(assessments, 2);
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Who owns hiring?"_s);
    // The first question mentioned the budget and the second does not, so finding the word here
    // would mean that the dropped question had leaked into the new one.
    EXPECT_FALSE(answers.constLast().contains("budget"));
}

TEST_F(Ask, anAssessmentThatNeverAnswersEndsAtItsLimitAndTheQuestionRuns)
{
    // This reply never comes, so nothing but the time limit can end the assessment.
    assessmentReply = Response::hang();
    state->composer().ask(u"How are we doing on budget?"_s);
    // The request count alone is not enough: the timeout has to be asleep on the manual clock
    // before the clock moves, or the advance would not count towards it.
    ASSERT_TRUE(waitUntil([&] { return assessments == 1 && clock.sleeperCount() > 0; }));
    // Stops one second short of the limit, where the check must still be running; the next second
    // reaches the limit exactly.
    clock.advance(appstate::clarificationAssessmentTimeout - 1s);
    EXPECT_TRUE(state->composer().clarifying().value()) << "still within the limit";
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    EXPECT_FALSE(state->composer().clarifying().value());
    EXPECT_FALSE(state->composer().pendingClarification().value());
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"How are we doing on budget?"_s);
    // Running out of time is not reported as a failure, since the question simply runs without
    // clarification.
    EXPECT_FALSE(state->assistant().assistantFailure.value());
}

TEST_F(Ask, questionsThatComeBackAfterRecordingStartedDoNotHoldTheQuestion)
{
    assessmentReply = heldQuestions();
    state->composer().ask(u"How are we doing on budget?"_s);
    ASSERT_TRUE(waitUntil([&] { return assessments == 1; }));
    // The question was asked while clarification was still allowed. The status changes with the
    // reply held, so it has to be looked at again when the questions arrive.
    seam::setStatus(*state, RecordingStatus::recording);
    server.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    EXPECT_FALSE(state->composer().pendingClarification().value());
}

TEST_F(Ask, anAccountChangeDuringTheAssessmentFailsVisiblyAndTheRetryAsksThatQuestion)
{
    assessmentReply = heldQuestions();
    state->composer().ask(u"How are we doing on budget?"_s);
    ASSERT_TRUE(waitUntil([&] { return assessments == 1; }));
    // The account changes while the reply is held, so the questions come back under a different
    // account from the one that asked.
    signIn(account(u"u-2"_s));
    server.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return !state->composer().clarifying().value(); }));
    const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, u"Couldn't ask right now — the account session changed. Try again."_s);
    EXPECT_TRUE(failure->canRetry);
    EXPECT_FALSE(state->composer().pendingClarification().value());
    EXPECT_TRUE(answers.isEmpty()) << "the question does not run";

    // The retry needs no new input: the failed question was kept and becomes the prompt of the
    // answer.
    EXPECT_TRUE(state->answerRun().retryFailure());
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"How are we doing on budget?"_s);
}

TEST_F(Ask, imagesAndEmptyQuestions)
{
    // With clarification off, no assessment stands between a question and its outcome here.
    UserDefaults::standard().setBool(u"copilot.clarify"_s, false);
    // A question of nothing but white space is refused: no request goes out and no prompt preview
    // is shown.
    EXPECT_FALSE(state->composer().ask(u"   \n"_s));
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_FALSE(state->liveAnswer().answer().value().submittedPromptPreview);

    // Images alone for a model that cannot read them: refused, and the images stay.
    const QList<Attachment> whiteboard { { QUuid::createUuid(), u"whiteboard.png"_s, QByteArray("PNGDATA") } };
    ASSERT_TRUE(Config::setSelectedModelID(u"kimi-k2.6"_s, UserDefaults::standard()));
    // The refusal depends on the model lacking vision, so the test checks that first and stops if
    // the model list says otherwise.
    ASSERT_FALSE(Config::selectedModel(UserDefaults::standard()).supportsVision);
    seam::setPendingImages(*state, whiteboard);
    EXPECT_FALSE(state->composer().ask(u" "_s));
    EXPECT_EQ(state->composer().pendingImages().value(), whiteboard);
    EXPECT_EQ(state->contextState().lastError.value(),
        u"The selected model doesn't support images — choose one that does, or type a question."_s);
    EXPECT_FALSE(state->liveAnswer().answer().value().submittedPromptPreview);
    // Cleared so that the check at the end speaks for the vision model's run alone.
    seam::setLastError(*state, std::nullopt);

    // A vision model sends the picture with a question made for it.
    ASSERT_TRUE(Config::setSelectedModelID(u"gpt-5.4"_s, UserDefaults::standard()));
    ASSERT_TRUE(Config::selectedModel(UserDefaults::standard()).supportsVision);
    // Replaces the images that the refusal left in place. This time the accepted question takes
    // them, and the list is empty as soon as ask() returns.
    seam::setPendingImages(*state, QList<Attachment> { { QUuid::createUuid(), u"a.png"_s, QByteArray("PNGDATA") } });
    EXPECT_TRUE(state->composer().ask(QString()));
    EXPECT_TRUE(state->composer().pendingImages().value().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Describe the attached image(s)."_s);
    // The picture travels inside the JSON body as base64, so its encoded form is searched for.
    EXPECT_TRUE(answers.constLast().contains(QByteArray("PNGDATA").toBase64()));
    EXPECT_FALSE(state->contextState().lastError.value());
}

TEST_F(Ask, anAssessmentOvertakenByANewQuestionWritesNothing)
{
    assessmentReply = heldQuestions();
    state->composer().ask(u"How are we doing on budget?"_s);
    ASSERT_TRUE(waitUntil([&] { return assessments == 1; }));
    // The first request already has its held reply; this one is for the second question, which can
    // therefore finish while the first is still open.
    assessmentReply = streamedText(nothingToAsk);
    state->composer().ask(u"Who owns hiring?"_s);
    ASSERT_TRUE(waitUntil([&] { return answered(); }));
    server.releaseHeldParts();
    // Gives a late result of the first assessment the chance to run before the checks, which would
    // otherwise pass merely because nothing had arrived yet.
    async::drainPostedWork();
    EXPECT_FALSE(state->composer().pendingClarification().value());
    EXPECT_FALSE(state->assistant().assistantFailure.value());
    EXPECT_FALSE(state->composer().clarifying().value());
    EXPECT_EQ(answers.size(), 1);
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Who owns hiring?"_s);
}

} // namespace VELMORA_UNITY_ID
