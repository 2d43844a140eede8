#include "AI/RedactingGateway.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"
#include "LoopbackBackend.h"
#include "Persistence/SessionStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray chatPath = "/api/llm/chat";

QByteArray delta(const char *text)
{
    return "data: {\"delta\":\"" + QByteArray(text) + "\"}\n\n";
}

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

const QByteArray done = "data: [DONE]\n\n";

// A signed-in store with saved calls in the test's folders and answers from a loopback backend.
class WorkspaceAnswer : public StoreFixture
{
protected:
    WorkspaceAnswer()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = sessions;
        dependencies.recoveryStore = recovery;
        dependencies.llm = loopbackBackendGateway(network, server);
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
    }
    ~WorkspaceAnswer() override { state.reset(); }

    void ask(const QString &question)
    {
        state->answerRun().run(question, {}, std::nullopt, std::nullopt, std::nullopt);
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
    std::shared_ptr<SessionStore> recovery = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
};

TEST_F(WorkspaceAnswer, anAnswerStillStreamingEndsWithItsCallAndNothingOfItReachesTheNextWorkspace)
{
    SavedSession earlier;
    earlier.id = QUuid::createUuid();
    earlier.title = u"Earlier"_s;
    earlier.startedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    earlier.savedAt = earlier.startedAt;
    earlier.ownerAccountID = state->accountScope().historyOwnerID();
    earlier.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Hello"_s, earlier.startedAt) };
    earlier.aiResponse = u"An earlier answer"_s;
    sessions->save(earlier);

    struct Case
    {
        const char *name;
        std::function<void()> replaceWorkspace;
        QString answerAfter;
        bool dialogKept = false;
    };
    const Case cases[] = {
        { "clearing the call but keeping the dialog", [this] { state->workspace().clearAll(true); }, u"First part. "_s,
            true },
        { "a new call", [this] { ASSERT_TRUE(state->workspace().startNewCall()); }, QString() },
        { "restoring a saved call", [&] { state->workspace().restoreSession(earlier); }, u"An earlier answer"_s },
        { "evicting another account's workspace",
            [this] { state->workspace().evictWorkspaceIfUnauthorized(u"account:someone-else"_s); }, QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", chatPath, streamed({ delta("First part. ") }, delta("Second part.") + done));
        ask(u"Summarise the call"_s);
        ASSERT_TRUE(waitUntil([&] { return state->liveAnswer().answer().value().text == u"First part. "_s; }));
        ASSERT_TRUE(state->liveAnswer().run());
        const AnyTaskHandle run = *state->liveAnswer().run();

        c.replaceWorkspace();
        EXPECT_FALSE(state->liveAnswer().streaming().value());
        ASSERT_EQ(server.releaseHeldParts(), 1);
        ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
        EXPECT_EQ(state->liveAnswer().answer().value().text, c.answerAfter) << "the rest of the stream never lands";
        if (c.dialogKept) {
            EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::cancelled);
            continue;
        }
        EXPECT_TRUE(state->assistant().aiExchangeEvidence.value().isEmpty());

        // The next answer archives what the workspace shows, never the replaced call's answer.
        server.on("POST", chatPath, streamed({ delta("Fresh."), done }));
        ask(u"Anything new?"_s);
        ASSERT_TRUE(waitUntil([&] { return !state->liveAnswer().streaming().value(); }));
        EXPECT_EQ(state->liveAnswer().answer().value().text, u"Fresh."_s);
        for (const AIExchange &exchange : state->assistant().aiHistory.value())
            EXPECT_NE(exchange.prompt, u"Summarise the call"_s);
    }
}

TEST_F(WorkspaceAnswer, aNewCallStartsWithNoRedactionsCounted)
{
    OutboundRedactionLog &log = OutboundRedactionLog::shared();
    log.record({ { OutboundRedactor::FindingKind::apiKey, u"sk-proj-Zx81Lm02Qw"_s } });
    ASSERT_TRUE(waitUntil([&] { return log.total() > 0; }));
    ASSERT_TRUE(state->workspace().startNewCall());
    EXPECT_EQ(log.total(), 0);
    EXPECT_TRUE(log.counts().isEmpty());
    EXPECT_EQ(log.summary(), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
