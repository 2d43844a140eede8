/*
 * Runs whole questions through the app store and a real HTTP exchange with a loopback server, then
 * checks the answer, its status, the failure shown and the requests sent. One fixture talks to a
 * managed backend, the other to a local model server in the chat completions format. Both script
 * replies as event streams whose last part can be held back, so a test can sign out, stop or ask
 * again in the middle of an answer. Since runs are asynchronous, tests wait on store state or on
 * the run's handle before they check results.
 */
#include "AI/LLMGatewayFactory.h"
#include "AI/LMStudioDiscovery.h"
#include "AI/LocalServerTurns.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "LoopbackBackend.h"
#include "MCP/MCPConnectionFixture.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/CapturedLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The managed backend's chat route. The local server tests use their own path.
const QByteArray chatPath = "/api/llm/chat";

// Builds a 200 event stream that sends the parts one by one. With a held part, the reply stays
// open after the others until the test calls releaseHeldParts, which gives a fixed point in the
// middle of the stream.
Response streamed(const QList<QByteArray> &parts, std::optional<QByteArray> held = std::nullopt)
{
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    for (const QByteArray &part : parts)
        response.part(1ms, part);
    if (held)
        response.heldPart(*held);
    return response;
}

// One event in the managed backend's format. The text goes into the JSON unescaped, so a quote or
// backslash in it must already be escaped by the caller.
QByteArray delta(const char *text)
{
    return "data: {\"delta\":\"" + QByteArray(text) + "\"}\n\n";
}

// The end marker of a stream. The blank line after it closes the event, as with every other event
// here.
const QByteArray done = "data: [DONE]\n\n";

using Manager = ActivatedConnectorManager;

// The store's answers go to a managed backend on a loopback port, over the real wire format.
class AnswerRun : public StoreFixture
{
protected:
    // Replaces the store made by the base fixture with one whose gateway points at the loopback
    // server. The sign-in comes last because it has to reach the new store.
    AnswerRun()
    {
        AppStateDependencies dependencies;
        dependencies.llm = loopbackBackendGateway(network, server);
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
    }
    // The server and the network manager belong to this class and are destroyed before the base
    // fixture's members. Dropping the store here ends its use of them while they still exist.
    ~AnswerRun() override { state.reset(); }

    // Asks with every optional argument left empty, so the question is the only input a test
    // varies.
    void ask(const QString &question)
    {
        state->answerRun().run(question, {}, std::nullopt, std::nullopt, std::nullopt);
    }
    // True whenever nothing is streaming, which includes a run refused before it sent anything. A
    // test has to check the status or the failure to tell these apart.
    bool ended() const { return !state->liveAnswer().streaming().value(); }
    // Needs at least one recorded request, as constLast may not be called on an empty list.
    QByteArray lastRequestBody() const { return server.requests().constLast().body; }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(AnswerRun, aStreamedAnswerReachesTheAnswerAndEndsSucceeded)
{
    server.on("POST", chatPath, streamed({ delta("The owner "), delta("is Dana."), done }));
    ask(u"Who owns the budget?"_s);
    // Streaming is already on when ask returns. This also keeps the wait below from passing before
    // the run has begun.
    EXPECT_TRUE(state->liveAnswer().streaming().value());
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"The owner is Dana."_s);
    EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::succeeded);
    EXPECT_FALSE(state->assistant().assistantFailure.value());
    EXPECT_TRUE(lastRequestBody().contains("Who owns the budget?"));
    // The finished exchange is recorded once, with the joined text of both deltas.
    ASSERT_EQ(state->assistant().aiExchangeEvidence.value().size(), 1);
    EXPECT_EQ(state->assistant().aiExchangeEvidence.value().first().answer, u"The owner is Dana."_s);
}

// A keyring locked at launch holds back the account signed in here, and with it the connected
// apps' account: an ask still goes out, without the connected apps, and is answered. Once the
// keyring is unlocked the account is back and asks carry the connected apps' account again.
TEST_F(AnswerRun, anAskWhileALockedKeyringHoldsTheAccountBackIsAnsweredWithoutTheConnectedApps)
{
    // The old store goes first, and then the cached session is cleared, so the new store cannot
    // find the account in memory and depends on the keychain.
    state.reset();
    Config::credentialCache().setKestromSession(std::nullopt);
    AppStateDependencies dependencies;
    dependencies.llm = loopbackBackendGateway(network, server);
    dependencies.credentialStore = std::make_shared<InMemoryKeychainStore>(keychain);
    dependencies.kestromSessionPersistence = persistence;
    rebuildStore(std::move(dependencies));
    // Set on the fixture's keychain after the store received its own object built from it. The
    // test relies on the two sharing their state, here and when the failure is cleared.
    keychain.failOperation(InMemoryKeychainStore::Operation::read, KeychainStatus::interactionNotAllowed);
    // False means that the stored connection could not be read, which is the locked state the
    // first ask runs in.
    ASSERT_FALSE(runAsync(state->launchRestore().loadPersistedConnectionState()));
    Manager manager;
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    state->assistantSettings().setMCP(&manager);
    // The connectors' account waits for the stored one, as the app's manager does.
    MCPConnectionFixture::setAccountContextActivated(manager, false);

    server.on("POST", chatPath, streamed({ delta("Dana owns it."), done }));
    ask(u"Who owns the budget?"_s);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value();
    // Refused, nothing was sent: the request body below would not exist.
    ASSERT_FALSE(failure) << (failure ? failure->message.toStdString() : std::string());
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"Dana owns it."_s);
    EXPECT_TRUE(lastRequestBody().contains("Who owns the budget?"));

    // Unlocked and read: the connectors' account is needed again, and an ask waits for it.
    keychain.clearFailures();
    // The same load now succeeds and brings the account back. From here on, a connector account
    // that is not ready counts against an ask.
    ASSERT_TRUE(runAsync(state->launchRestore().loadPersistedConnectionState()));
    EXPECT_TRUE(state->contextState().kestromConnected.value());
    // Switched off again after the load, so that the next ask meets a signed-in store whose
    // connectors are not activated yet.
    MCPConnectionFixture::setAccountContextActivated(manager, false);
    const int requestsBefore = server.requestCount();
    ask(u"And the roadmap?"_s);
    // Checked without waiting: the ask is refused before it returns. The unchanged request count
    // and the message below confirm that it was a refusal and not a quick answer.
    EXPECT_TRUE(ended());
    EXPECT_EQ(server.requestCount(), requestsBefore);
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    EXPECT_EQ(state->assistant().assistantFailure.value()->message,
        u"Couldn't ask right now — the account session is busy. Try again."_s);
}

TEST_F(AnswerRun, withoutADigestALongCallSendsOnlyWhatTheModelsWindowHolds)
{
    // About 400,000 characters: more than a cloud model of unknown window is given, well inside a
    // known large one.
    const QString words = QString(u"word "_s).repeated(200);
    for (int row = 0; row < 400; ++row)
        test::seam::insertLine(*state, row,
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                u"line %1 "_s.arg(row, 3, 10, QChar(u'0')) + words, QDateTime::currentDateTime()));
    server.on("POST", chatPath, streamed({ delta("Noted."), done }));

    // A model and whether its request has room for the oldest line, which shows if the transcript
    // was cut.
    struct Case
    {
        QString model;
        bool sendsTheFirstLine;
    };
    for (const Case &c : { Case { u"kimi-k2.6"_s, false }, Case { u"gpt-5.4"_s, true } }) {
        ASSERT_TRUE(Config::setSelectedModelID(c.model, UserDefaults::standard()));
        // Makes sure that the choice took effect. If the selection fell back to another model, the
        // check on the first line would say nothing about this one.
        ASSERT_EQ(Config::selectedModel(UserDefaults::standard()).id, c.model);
        // Requests from the earlier model stay recorded, so the search below starts at this index.
        const int before = server.requestCount();
        ask(u"What was said?"_s);
        ASSERT_TRUE(waitUntil([&] { return ended(); }));
        // The fast model's side requests (a title, an audit) may come first: the answer's own
        // request is the one that carries the transcript, the largest.
        QByteArray body;
        for (qsizetype at = before; at < server.requests().size(); ++at)
            if (server.requests().at(at).body.size() > body.size())
                body = server.requests().at(at).body;
        ASSERT_TRUE(body.contains("What was said?"));
        // The newest line must be there for both models: when the transcript has to be cut, the
        // oldest lines are the ones to go.
        EXPECT_TRUE(body.contains("line 399 ")) << c.model.toStdString();
        EXPECT_EQ(body.contains("line 000 "), c.sendsTheFirstLine) << c.model.toStdString();
    }
}

TEST_F(AnswerRun, anAccountChangeInTheMiddleOfTheStreamDropsEverythingThatArrivesAfterIt)
{
    // A change of account made while half of the answer is still held on the server.
    struct Case
    {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "another account signs in", [this] { signIn(account(u"u-2"_s)); } },
        { "the account signs out", [this] { signOut(); } },
        { "the same account signs out and in again",
            [this] {
                // The account id is the same before and after, so a check that compared ids alone
                // would accept the old stream. The run must still count as stale.
                signOut();
                signIn(account(u"u-1"_s));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back u-1 after a case that ended signed out or as u-2.
        signIn(account(u"u-1"_s));
        server.on("POST", chatPath, streamed({ delta("First part. ") }, delta("Second part.") + done));
        ask(u"Summarise the call"_s);
        // The change must come after the first part is shown and before the held one leaves the
        // server.
        ASSERT_TRUE(waitUntil([&] { return state->liveAnswer().answer().value().text == u"First part. "_s; }));
        // The handle is taken before the change, so the wait below follows this very run, whatever
        // the store does with its own reference.
        const AnyTaskHandle run = *state->liveAnswer().run();
        const int evidenceBefore = int(state->assistant().aiExchangeEvidence.value().size());

        c.change();
        // Exactly one part goes out, which proves that the second half was sent only after the
        // account had changed.
        ASSERT_EQ(server.releaseHeldParts(), 1);
        // Waits on the task and not on ended(), because a stale run leaves the answer in progress
        // and may never clear the streaming state.
        ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
        EXPECT_EQ(state->liveAnswer().answer().value().text, u"First part. "_s)
            << "nothing of the old account's stream after it";
        EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::inProgress)
            << "the stale run ends nothing";
        EXPECT_EQ(int(state->assistant().aiExchangeEvidence.value().size()), evidenceBefore);
        EXPECT_FALSE(state->assistant().assistantFailure.value());
        // The answer is still marked in progress at this point, so it is stopped before the next
        // case asks its own question.
        state->conversation().stopAnswer();
    }
}

TEST_F(AnswerRun, stoppingInTheMiddleOfTheStreamIsACancellationThatKeepsWhatWasShown)
{
    server.on("POST", chatPath, streamed({ delta("Half") }, delta(" more") + done));
    ask(u"Explain the plan"_s);
    ASSERT_TRUE(waitUntil([&] { return state->liveAnswer().answer().value().text == u"Half"_s; }));
    // Taken before the stop, so the test can wait until the task itself has finished and no late
    // delta can follow the checks.
    const AnyTaskHandle run = *state->liveAnswer().run();
    EXPECT_TRUE(state->conversation().stopAnswer());
    // Lets the rest of the reply go after the stop. Whether or not it reaches the client, the text
    // must stay "Half".
    server.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::cancelled);
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"Half"_s);
    EXPECT_FALSE(state->assistant().assistantFailure.value()) << "a stop after some text is no failure";
}

TEST_F(AnswerRun, aRetryAfterAFailedRunAsksThatRunsQuestionNotThePreviousOne)
{
    // A first run that succeeds leaves an older question behind, which a faulty retry could pick
    // up by mistake.
    server.on("POST", chatPath, streamed({ delta("Fine."), done }));
    ask(u"First question"_s);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));

    // The second run reaches the server and fails there with a 500. That failure can be retried,
    // and it leaves a second question that the later retry must not use.
    server.on("POST", chatPath, Response::json(R"({"error":"overloaded"})", 500));
    ask(u"Second question"_s);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    EXPECT_TRUE(state->assistant().assistantFailure.value()->canRetry);
    EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::failed);

    // The connector account is not ready: the run fails before any request, and still its
    // question is the one a retry asks.
    ActivatedConnectorManager manager;
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    state->assistantSettings().setMCP(&manager);
    // After the store's re-evaluation on attaching, which activates the account again.
    MCPConnectionFixture::setTokenGeneration(manager, std::nullopt);
    const int requestsBefore = server.requestCount();
    ask(u"Third question"_s);
    // The refusal happens inside ask, so no wait is needed, and the request count shows that the
    // server never saw the third question.
    EXPECT_TRUE(ended());
    EXPECT_EQ(server.requestCount(), requestsBefore);
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    EXPECT_EQ(state->assistant().assistantFailure.value()->message,
        u"Couldn't ask right now — the account session is busy. Try again."_s);

    // The connector account is ready again, so the retry is not refused for the same reason as the
    // ask.
    MCPConnectionFixture::setTokenGeneration(manager, 1);
    server.on("POST", chatPath, streamed({ delta("Answered."), done }));
    ASSERT_TRUE(state->answerRun().retryFailure());
    // The old failure is cleared as soon as the retry starts, before any reply has arrived.
    EXPECT_FALSE(state->assistant().assistantFailure.value());
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    // Both the request and the prompt kept with the answer must hold the third question, although
    // only the second one had ever failed on the server.
    EXPECT_TRUE(lastRequestBody().contains("Third question"));
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, u"Third question"_s);
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"Answered."_s);
    // The manager is a local and is destroyed before the fixture's store, so the store must let go
    // of it first.
    state->assistantSettings().setMCP(nullptr);
}

TEST_F(AnswerRun, aRetryOfARunFromAnEarlierAccountDoesNothing)
{
    server.on("POST", chatPath, Response::json(R"({"error":"overloaded"})", 500));
    ask(u"Question"_s);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    ASSERT_TRUE(state->assistant().assistantFailure.value());
    // Signing out and back in with the same id still makes the failed run one of an earlier
    // sign-in, so its question must not be sent again.
    signOut();
    signIn(account(u"u-1"_s));
    EXPECT_FALSE(state->answerRun().retryFailure());
    EXPECT_TRUE(state->assistant().assistantFailure.value()) << "the strip stays";
}

// The store's answers from the user's own model server on this computer, through the app's chain.
class LocalAnswerRun : public StoreFixture
{
protected:
    // Builds a fresh store that has the loopback server set up as its enabled and selected model
    // server. Tests call it once per scenario, so no answer or failure carries over, while the
    // server object stays the same.
    void startStore()
    {
        // Kept in memory, so the provider chosen here does not touch the standard defaults.
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setBool(Config::Keys::lmStudioEnabled, true);
        defaults.setString(Config::Keys::lmStudioBaseURL, server.url("/v1").toString());
        defaults.setStringList(Config::Keys::lmStudioModels, { u"smol/smol-135m"_s });
        defaults.setString(Config::Keys::selectedProvider, u"lmStudio"_s);
        defaults.setString(Config::Keys::selectedVersion, u"smol/smol-135m"_s);
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        // Made from the same defaults as the store, and kept in a member so that a test can send
        // its own request through the gateway the store uses.
        gateway = LLMGatewayFactory::make(defaults, false);
        dependencies.llm = gateway;
        rebuildStore(std::move(dependencies));
    }
    bool ended() const { return !state->liveAnswer().streaming().value(); }

    // One streamed chunk in the chat completions format. Like delta, it does not escape its text.
    static QByteArray piece(const char *text)
    {
        return "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(text) + "\"}}]}\n\n";
    }

    LoopbackHttpServer server;
    std::shared_ptr<LLMGateway> gateway;
};

// An answer the stream did not end as a whole one keeps all the text that arrived, ends failed
// with the failure that says what happened, and is never offered, exported or saved as finished.
TEST_F(LocalAnswerRun, anAnswerCutShortEndsFailedWithItsTextAndIsNeverTakenAsFinished)
{
    // A way for the stream to end early: the last chunk sent, the start of the expected message,
    // and whether a retry is offered.
    struct Case
    {
        const char *name;
        QByteArray ending;
        QString failure;
        bool retry;
    };
    // The length limit is the one case without a retry. In the last case the HTTP status was
    // already 200 when the error came inside the stream, and the message reports it as a 502.
    const Case cases[] = {
        { "cut: [DONE] without a finish reason", "data: [DONE]\n\n",
            u"The answer was cut short: the model "
            u"server ended it before it was finished"_s,
            true },
        { "the length limit", "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n",
            u"The answer was cut short: it reached the model's length limit"_s, false },
        { "an error after the 200", "data: {\"error\":{\"message\":\"model crashed\"}}\n\n",
            u"The local model server at "_s + server.url("/v1").toString()
                + u" stopped before the answer was complete (HTTP 502: model crashed). Try again."_s,
            true },
    };
    for (const Case &c : cases) {
        startStore();
        // All cases send the same two text pieces and differ only in the final chunk, so the text
        // to be kept is always the two pieces joined.
        server.on("POST", "/v1/chat/completions",
            streamed({ piece("[15:31:48]"), piece(" [Unidentified speaker"), c.ending }));
        state->answerRun().run(u"What to ask"_s, {}, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return ended(); })) << c.name;

        const appstate::LiveAnswerValue &answer = state->liveAnswer().answer().value();
        EXPECT_EQ(answer.text, u"[15:31:48] [Unidentified speaker"_s) << c.name;
        EXPECT_EQ(answer.status, AIExchangeStatus::failed) << c.name;
        const std::optional<AssistantFailure> failure = state->assistant().assistantFailure.value();
        ASSERT_TRUE(failure) << c.name;
        // Only the start is compared, because the message may go on after it, as the first two
        // expected texts stop without a full stop.
        EXPECT_TRUE(failure->message.startsWith(c.failure)) << c.name << ": " << failure->message.toStdString();
        EXPECT_EQ(failure->canRetry, c.retry) << c.name;
        EXPECT_FALSE(state->liveAnswer().followUpTask()) << c.name << ": no follow-up chips";
        EXPECT_FALSE(state->answerExport().canExportAssistantAnswer()) << c.name;
        // The session snapshot must leave the partial text out, even though the live answer still
        // shows it.
        EXPECT_EQ(state->workspace().currentSessionSnapshot(std::nullopt).aiResponse, QString()) << c.name;
    }

    // The same answer ended as a whole one is finished, with its chips asked for.
    startStore();
    // The counterpart to the loop: the finish reason "stop" is what makes the answer count as
    // whole, and each check that was negative above is now positive.
    server.on("POST", "/v1/chat/completions",
        streamed({ piece("[15:31:48]"), piece(" Ask who owns it."),
            "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n" }));
    state->answerRun().run(u"What to ask"_s, {}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::succeeded);
    EXPECT_FALSE(state->assistant().assistantFailure.value());
    EXPECT_TRUE(state->liveAnswer().followUpTask());
    EXPECT_TRUE(state->answerExport().canExportAssistantAnswer());
    EXPECT_EQ(state->workspace().currentSessionSnapshot(std::nullopt).aiResponse, u"[15:31:48] Ask who owns it."_s);

    // A Condense whose reply is cut short leaves the whole answer as it was.
    server.on("POST", "/v1/chat/completions", streamed({ piece("Ask"), "data: [DONE]\n\n" }));
    state->answerRefinement().refine(AnswerRefine::Kind::condense, AnswerRefine::Target::makeLive());
    ASSERT_TRUE(waitUntil([&] { return !state->answerRefinement().refiningTarget().value(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"[15:31:48] Ask who owns it."_s);
    EXPECT_FALSE(state->answerRefinement().canRevert(AnswerRefine::Target::makeLive()));
}

// The chips request cut short reads as a failure, not as chips: the fallback chips come, and the
// log line says why, as for any failed request.
TEST_F(LocalAnswerRun, followUpChipsCutShortAreTheFallbackChipsWithTheFailureLogged)
{
    const QByteArray wholeAnswer = piece("Ask who owns the review.")
        + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    // The raw string keeps its backslashes, so the quotes are already escaped when piece puts the
    // text into JSON. The chip list itself is complete; only the finish reason is missing, so a
    // refusal must come from the cut and not from a parse error.
    const QByteArray cutChips
        = piece(R"([{\"icon\":\"🔎\",\"title\":\"Owner\",\"prompt\":\"Ask who owns it.\"}])") + "data: [DONE]\n\n";
    // The answer and its chips use the same path, so the handler tells them apart by a phrase from
    // the chips instructions in the request body.
    server.on("POST", "/v1/chat/completions", [&](const RecordedRequest &request) {
        const bool chips = request.body.contains("You design quick follow-up actions");
        return streamed({ chips ? cutChips : wholeAnswer });
    });
    // Starts capturing before the store exists, so that nothing logged during the run is missed.
    CapturedLog log;
    startStore();
    state->answerRun().run(u"What to ask"_s, {}, std::nullopt, std::nullopt, std::nullopt);
    // The chips arrive in a request of their own, so the end of the answer is not enough to wait
    // for.
    ASSERT_TRUE(waitUntil([&] { return ended() && !state->liveAnswer().followUpPrompts().value().isEmpty(); }));
    const QList<QuickPrompt> chips = state->liveAnswer().followUpPrompts().value();
    // The fallback chips are checked only by what they are not: none may have the title from the
    // cut reply.
    EXPECT_TRUE(std::none_of(chips.cbegin(), chips.cend(), [](const QuickPrompt &chip) {
        return chip.title == u"Owner"_s;
    })) << "the cut reply's chip is not taken";
    EXPECT_TRUE(log.text().contains(u"follow-up epilogue failed"_s)) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(u"The answer was cut short"_s));
}

// A newer question replaces the answer still streaming on a server that answers one request at a
// time: the background request waiting meanwhile goes out after the new answer, never between it
// and the answer it replaced, and after the chips of that answer.
TEST_F(LocalAnswerRun, aNewQuestionTakesTheServerBeforeTheAnswerItReplacesLetsGo)
{
    // Names the requests in the order the server receives them. A name's position here is also the
    // index used to release that request's held part.
    QStringList arrivals;
    server.on("POST", "/v1/chat/completions", [&](const RecordedRequest &request) {
        const QString body = QString::fromUtf8(request.body);
        // The first match wins, so the order matters: a chips request that also quotes a question
        // counts as chips, and one that holds both questions counts as second.
        arrivals.append(body.contains(u"quick follow-up actions"_s) ? u"chips"_s
                : body.contains(u"Second question"_s)               ? u"second"_s
                : body.contains(u"First question"_s)                ? u"first"_s
                : body.contains(u"Polish this"_s)                   ? u"polish"_s
                                                                    : u"other"_s);
        // Every reply stops after "Partly " and keeps its request open, so the test decides when
        // each one may finish.
        return streamed({ piece("Partly ") },
            piece("done") + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n");
    });
    startStore();
    state->answerRun().run(u"First question"_s, {}, std::nullopt, std::nullopt, std::nullopt);
    // The first question must hold the server before the background request is made, or that
    // request could get in ahead of it.
    ASSERT_TRUE(server.waitForRequests(1));

    const LLMModel model = LMStudioDiscovery::catalogue({ { u"smol/smol-135m"_s } }).first();
    // Sent straight through the gateway, outside the store's answer run, to stand in for
    // background work that wants the same server.
    const TaskHandle<QString> polish = async::spawn(TaskContext(), [this, model](TaskContext task) {
        return gateway->streamChat(task, u"s"_s, u"Polish this"_s, {}, model, std::optional<int>(64), nullptr);
    });
    // Confirms that the request is queued and has not been sent, so it is truly competing when the
    // second question comes.
    ASSERT_TRUE(waitUntil([] { return LocalServerTurns::shared()->backgroundWaiting() == 1; }));

    state->answerRun().run(u"Second question"_s, {}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return arrivals.contains(u"second"_s); }));
    // The first reply was never released, so the second question got the server because it
    // replaced that answer. The polish request, though it had waited longer, must not appear yet.
    EXPECT_EQ(arrivals, (QStringList { u"first"_s, u"second"_s }));
    // With two arrivals the index is 1, the second question. The release is tried again until the
    // server has reached the held part.
    ASSERT_TRUE(waitUntil([&] { return server.releaseHeldParts(int(arrivals.size()) - 1); }));
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"Partly done"_s);

    // Then the chips of the answer, and the background request after them.
    ASSERT_TRUE(waitUntil([&] { return arrivals.contains(u"chips"_s); }));
    // The polish request can go out only once the chips reply has ended, so the chips are released
    // by their own index first.
    ASSERT_TRUE(waitUntil([&] { return server.releaseHeldParts(int(arrivals.lastIndexOf(u"chips"_s))); }));
    ASSERT_TRUE(waitUntil([&] { return arrivals.contains(u"polish"_s); }));
    ASSERT_TRUE(waitUntil([&] { return server.releaseHeldParts(int(arrivals.lastIndexOf(u"polish"_s))); }));
    EXPECT_EQ(runAsync(polish.value()), u"Partly done"_s);
    // Compares only the first four arrivals, so a later request of some other kind would not break
    // the check on the order.
    EXPECT_EQ(arrivals.mid(0, 4), (QStringList { u"first"_s, u"second"_s, u"chips"_s, u"polish"_s }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
