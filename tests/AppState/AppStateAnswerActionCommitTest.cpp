/*
 * Checks what committing a staged answer action writes and reports. prepare() stages the action,
 * confirm() hands back the edited fields and the kept items, and the commit writes through the
 * connector manager's recording caller or through an injected dispatcher. The tests then compare
 * the recorded calls with the result text, the error text and the per-item results. Several of
 * them use the caller's `during` hook, which runs in the middle of a write, to change the
 * connection, the workspace context or the run revision and see what the run may still publish.
 */
#include "AnswerActionTestSupport.h"
#include "MCP/MCPConnectionFixture.h"

#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/StoreRules/AnswerRules.h"

#include <QJsonArray>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Outcome = RecordingToolCaller::Outcome;

// The refusal shown when the connection is not the one the user reviewed. It asks for the action
// to be opened again because the refused one is no longer pending.
const QString reviewedLinear = u"The Linear account changed after this action was reviewed. Open the action again to "
                               "confirm its destination."_s;

// A failure of the tool itself, as opposed to a changed connection. With `boom` as its message the
// user reads `create_issue failed: boom`.
MCPConnectionError toolFailure(const QString &message)
{
    return MCPConnectionError(MCPConnectionError::Code::toolFailed, u"create_issue"_s, message);
}

class AnswerActionCommit : public AnswerActionsFixture
{
protected:
    AnswerActionCommit()
    {
        // The connector and the answer come before any staging, because prepare() takes its fields
        // and work items from the current answer.
        manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
        answer(workItemsAnswer);
    }
    void stageSingle() { state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s)); }
    void stagePerItem()
    {
        // The `true` asks for one write per work item in place of a single write for the whole
        // answer.
        state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s, true, u"File tasks"_s));
    }
    // Needs a staged action, since the pending value is empty once a commit has taken it.
    const appstate::PendingAnswerAction &staged() const { return *state->answerActions().pending().value(); }
    QList<RecordingToolCaller::Call> &calls() { return manager.caller->calls; }
    std::optional<QString> error() const { return state->contextState().lastError.value(); }
    std::optional<QString> result() const { return state->answerActions().result().value(); }
};

TEST(AnswerActionLink, theFirstSecureLinkOfAToolResult)
{
    const struct
    {
        QString text;
        std::optional<QString> link;
    } cases[] = {
        { uR"({"url":"https:\/\/linear.app\/acme\/issue\/ENG-1"})"_s, u"https://linear.app/acme/issue/ENG-1"_s },
        { u"Created (https://notion.so/page-1), see [https://x.y/z]"_s, u"https://notion.so/page-1"_s },
        { u"https:// then https://ok.example/a"_s, u"https://ok.example/a"_s },
        { u"Only http://example.com/plain here"_s, std::nullopt },
        { QString(), std::nullopt },
    };
    for (const auto &c : cases) {
        const std::optional<QUrl> url = appstate::firstHTTPSURL(c.text);
        EXPECT_EQ(url ? std::optional(url->toString()) : std::nullopt, c.link) << c.text.toStdString();
    }
}

TEST_F(AnswerActionCommit, aSingleWriteSendsTheEditedFieldsAndReportsWhatCameBack)
{
    const struct
    {
        const char *name;
        Outcome outcome;
        // A case sets either a result or an error, not both: a failed write must not leave a
        // success text beside its message.
        std::optional<QString> result;
        std::optional<QString> error;
    } cases[] = {
        { "a link", { uR"({"url":"https:\/\/linear.app\/t\/ENG-1"})"_s, std::nullopt },
            u"Created in Linear — https://linear.app/t/ENG-1"_s, std::nullopt },
        { "no secure link", { u"ok, see http://linear.app"_s, std::nullopt }, u"Done — Linear accepted it."_s,
            std::nullopt },
        { "the tool fails", { QString(), toolFailure(u"boom"_s) }, std::nullopt,
            u"Create it failed — create_issue failed: boom"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        manager.caller->outcomes = { c.outcome };
        // One state serves all the cases, so an error left by an earlier one would otherwise be
        // read as this one's.
        state->callContext().setLastError(std::nullopt);
        stageSingle();
        // The sheet showed only the title: a value handed back under a key it never showed is not
        // sent.
        confirm({ { u"title"_s, u"Edited title"_s }, { u"teamId"_s, u"ENG"_s } }, {});
        ASSERT_EQ(calls().size(), 1);
        EXPECT_EQ(calls()[0].tool, u"create_issue"_s);
        EXPECT_EQ(calls()[0].arguments, (QJsonObject { { u"title"_s, u"Edited title"_s } }));
        // A secure link becomes part of the text. Without one the wording falls back to a plain
        // acceptance, and the http link of the second case counts as none.
        EXPECT_EQ(result(), c.result);
        EXPECT_EQ(error(), c.error);
        EXPECT_FALSE(state->answerActions().pending().value());
        EXPECT_FALSE(state->answerActions().running().value());
    }
}

TEST_F(AnswerActionCommit, nothingStagedOrAnotherCommitRunningChangesNothing)
{
    runAsync(state->answerActions().commit(TaskContext()));
    EXPECT_TRUE(calls().isEmpty());
    // With nothing pending, the commit returns before it takes a new revision, so the counter is
    // still at its start.
    EXPECT_EQ(state->answerActions().runRevision(), 0u);

    stageSingle();
    std::optional<appstate::PendingAnswerAction> secondStaged;
    // Runs while the first write is under way. Staging another action at that point is allowed;
    // only a second commit is turned away.
    manager.caller->during = [&](qsizetype) {
        stageSingle();
        secondStaged = state->answerActions().pending().value();
        const quint64 revision = state->answerActions().runRevision();
        // The commit returns at once: the first one is still running.
        runAsync(state->answerActions().commit(TaskContext()));
        EXPECT_EQ(state->answerActions().runRevision(), revision);
        EXPECT_EQ(state->answerActions().pending().value(), secondStaged);
    };
    confirm(staged().fields, {});
    EXPECT_EQ(calls().size(), 1);
    // The first commit clears the action it took, not whatever is pending when it ends, so the one
    // staged in the meantime is still there for the user.
    EXPECT_EQ(state->answerActions().pending().value(), secondStaged);
}

TEST_F(AnswerActionCommit, aConnectionThatChangedSinceTheReviewIsRefusedBeforeAnyWrite)
{
    const struct
    {
        const char *name;
        // Applied between staging and confirming, the time in which the user reads the sheet.
        std::function<void()> change;
    } cases[] = {
        { "disconnected",
            [&] {
                MCPConnectionFixture::setState(
                    manager, u"linear"_s, MCPConnectionManager::ConnectionState::disconnected());
            } },
        { "reconnected", [&] { manager.reconnect(u"linear"_s); } },
        { "another connector account",
            [&] { MCPConnectionFixture::setAccountContextRevision(manager, manager.accountContextRevision() + 1); } },
        { "no live client", [&] { manager.caller->live.remove(u"linear"_s); } },
        { "manager gone", [&] { state->assistantSettings().setMCP(nullptr); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what the previous case broke: the connection state, the live client and the
        // manager. The raised account revision can stay, because the staging comes after it.
        MCPConnectionFixture::setState(manager, u"linear"_s, MCPConnectionManager::ConnectionState::connected(0));
        manager.caller->live.insert(u"linear"_s);
        state->assistantSettings().setMCP(&manager);
        state->callContext().setLastError(std::nullopt);
        stageSingle();
        c.change();
        confirm(staged().fields, {});
        EXPECT_EQ(error(), reviewedLinear);
        EXPECT_FALSE(state->answerActions().pending().value());
        EXPECT_FALSE(state->answerActions().running().value());
        // The calls are not cleared between cases, so an empty list here also vouches for the
        // cases before.
        EXPECT_TRUE(calls().isEmpty());
    }
}

// An ordinary failure costs only its own item: when the second of three fails, the third is still
// tried and the text says 2 of 3. A changed connection ends the run instead, so there is one try
// and all three items are listed as failed, in their order.
TEST_F(AnswerActionCommit, workItemsAreFiledOneByOneAndSummarised)
{
    const QString pricing = u"Send the pricing sheet to Acme"_s;
    const QString review = u"Book the security review"_s;
    const QString rollout = u"Draft the rollout plan"_s;
    const MCPConnectionError reviewedError(MCPConnectionError::Code::reviewedConnectionChanged, u"Linear"_s);
    const struct
    {
        const char *name;
        qsizetype kept;
        // Used up in order, one per write. A write beyond the end of the list is accepted, which
        // is why the last two cases need none.
        QList<Outcome> outcomes;
        qsizetype tried;
        QString result;
        std::optional<QString> error;
    } cases[] = {
        { "the second fails", 3, { { u"ok"_s, {} }, { QString(), toolFailure(u"rate limited"_s) } }, 3,
            u"Created 2 of 3 in Linear. Failed: "_s + review, std::nullopt },
        { "the connection changed at the first", 3, { { QString(), reviewedError } }, 1,
            u"Created 0 of 3 in Linear. Failed: "_s + pricing + u"; "_s + review + u"; "_s + rollout, reviewedLinear },
        { "one kept", 1, {}, 1, u"Created 1 item in Linear."_s, std::nullopt },
        { "two kept", 2, {}, 2, u"Created 2 items in Linear."_s, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        manager.caller->outcomes = c.outcomes;
        state->callContext().setLastError(std::nullopt);
        stagePerItem();
        ASSERT_EQ(staged().items.size(), 3);
        const QList<TasksArtifact::Item> kept = staged().items.mid(0, c.kept);
        confirm(staged().fields, kept);
        EXPECT_EQ(calls().size(), c.tried);
        EXPECT_EQ(result(), c.result);
        EXPECT_EQ(error(), c.error);
        // There is one entry per kept item, tried or not: the changed connection makes one call
        // but leaves three results.
        EXPECT_EQ(state->answerActions().itemResults().value().size(), c.kept);
        EXPECT_FALSE(state->answerActions().running().value());
    }
    // Each item goes to the tracker's creation tool with its own title and details.
    ASSERT_FALSE(calls().isEmpty());
    // These are the calls of the last case, so the first is the pricing item. Its owner and due
    // date have no field of their own and go into the description.
    EXPECT_EQ(calls()[0].arguments,
        (QJsonObject { { u"title"_s, pricing },
            { u"description"_s, u"Owner: Dana\nDue: Friday\nFiled from a Brindove meeting."_s } }))
        << QJsonDocument(calls()[0].arguments).toJson().toStdString();
}

// A write the connector answers after its connection changed is refused by the connector manager:
// only the warning shows. A run whose workspace context changes while it writes publishes no
// result under the new context, yet what it wrote exists: the warning says it first, so that
// opening the action again does not file it twice unknowingly.
TEST_F(AnswerActionCommit, aRunThatWentStaleDuringItsWritesSaysWhatItWroteThenWarnsWithoutAResult)
{
    stageSingle();
    manager.caller->outcomes = { { u"https://linear.app/t/ENG-7"_s, std::nullopt } };
    // The tool still answers with a link, but the connection has been replaced by then, so the
    // link must not be reported as created in the reviewed account.
    manager.caller->during = [&](qsizetype) { manager.reconnect(u"linear"_s); };
    confirm(staged().fields, {});
    EXPECT_EQ(result(), std::nullopt);
    EXPECT_EQ(error(), reviewedLinear);

    const QString reviewedJira = u"The Jira account changed after this action was reviewed. Open the action again to "
                                 "confirm its destination."_s;
    manager.addServer(u"jira"_s, u"Jira"_s, { linearCreateIssue() });
    for (const bool perItem : { false, true }) {
        SCOPED_TRACE(perItem ? "per item" : "single write");
        calls().clear();
        manager.caller->outcomes = { { u"https://jira.example/browse/ENG-8"_s, std::nullopt } };
        state->callContext().setLastError(std::nullopt);
        state->answerActions().prepare(action(u"jira"_s, u"Jira"_s, u"create_issue"_s, perItem));
        manager.caller->during = [&](qsizetype) {
            // Moves only the workspace context on and leaves the Jira connection alone, so the
            // write itself is accepted and it is the run that has gone stale.
            seam::setGoogleWorkspaceContextGeneration(*state, state->googleWorkspace().contextLease().generation + 1);
        };
        confirm(staged().fields, staged().items);
        // In the per-item round three items are staged, so a single call shows that the run checks
        // the context again before each further write.
        EXPECT_EQ(calls().size(), 1) << "no write after the context changed";
        EXPECT_EQ(result(), std::nullopt);
        EXPECT_TRUE(state->answerActions().itemResults().value().isEmpty());
        // First what was written, then a line break and the warning. A single write gives its
        // link, a per-item run its count.
        EXPECT_EQ(error(),
            (perItem ? u"Created 1 item in Jira."_s : u"Created in Jira — https://jira.example/browse/ENG-8"_s)
                + u"\n"_s + reviewedJira);
        EXPECT_FALSE(state->answerActions().running().value());
    }
}

TEST_F(AnswerActionCommit, aPagesToolGetsOnlyTheStagedAndEditedFieldsNeverANewerAnswer)
{
    manager.addServer(u"notion"_s, u"Notion"_s, { notionCreatePages() });
    answer(u"The answer the action was staged from."_s);
    state->answerActions().prepare(action(u"notion"_s, u"Notion"_s, u"notion-create-pages"_s));
    // Replaced after staging, so a commit that went back to the current answer for its text would
    // send this one.
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"A newer answer."_s);
    // Leaves out the content field, which counts as cleared by the user. Falling back to the
    // staged text would send something the user had removed.
    confirm({ { u"title"_s, u"Kept title"_s } }, {});
    ASSERT_EQ(calls().size(), 1);
    // The tool expects its fields nested: the first element of `pages` holds the title under
    // `properties` and the content beside it.
    const QJsonObject page = calls()[0].arguments.value(u"pages"_s).toArray().at(0).toObject();
    EXPECT_EQ(page.value(u"properties"_s).toObject().value(u"title"_s).toString(), u"Kept title"_s);
    EXPECT_EQ(page.value(u"content"_s).toString(), QString()) << "the content the user cleared stays cleared";

    // A tool no longer cached at commit time still gets the fields as strings.
    calls().clear();
    state->answerActions().prepare(action(u"notion"_s, u"Notion"_s, u"notion-create-pages"_s));
    // Taken away after staging, so the commit has no description of the tool left to nest by, and
    // the fields go out flat.
    MCPConnectionFixture::setTools(manager, u"notion"_s, {});
    confirm({ { u"title"_s, u"T"_s } }, {});
    ASSERT_EQ(calls().size(), 1);
    EXPECT_EQ(calls()[0].arguments, (QJsonObject { { u"title"_s, u"T"_s } }));
}

TEST_F(AnswerActionCommit, aNewerRevisionDuringTheRunLeavesTheTextsToIt)
{
    stagePerItem();
    // Only the number moves, as though another run had begun. The stale run has to notice this
    // after its write and stop without touching the shared texts.
    manager.caller->during
        = [&](qsizetype) { seam::setAnswerActionRunRevision(*state, state->answerActions().runRevision() + 1); };
    confirm(staged().fields, staged().items);
    // Three items are confirmed, but the run ends after the write during which it was superseded.
    EXPECT_EQ(calls().size(), 1);
    EXPECT_FALSE(result());
    EXPECT_FALSE(error());
    EXPECT_TRUE(state->answerActions().running().value()) << "left to whoever moved the revision";
}

// Writes in place of the connector manager.
class RecordingDispatcher final : public AnswerActionDispatching
{
public:
    QCoro::Task<QString> dispatch(TaskContext, AnswerActionDispatchRequest request) override
    {
        requests.append(request);
        // The reply holds no link, so the commit reports the plain acceptance text.
        co_return u"accepted"_s;
    }
    QList<AnswerActionDispatchRequest> requests;
};

TEST_F(AnswerActionCommit, anInjectedDispatcherWritesWithoutALiveClient)
{
    const auto dispatcher = std::make_shared<RecordingDispatcher>();
    // Builds a new state around the dispatcher, so the answer has to be given again before
    // anything can be staged from it.
    build(dispatcher);
    answer(workItemsAnswer);
    // Without a live client the manager's route refuses the commit, as the table of changed
    // connections shows. Success here means that an injected dispatcher does not depend on one.
    manager.caller->live.clear();
    stageSingle();
    ASSERT_TRUE(state->answerActions().pending().value());
    confirm({ { u"title"_s, u"T"_s } }, {});
    ASSERT_EQ(dispatcher->requests.size(), 1);
    // std::get throws if the payload holds another alternative, so this line also checks that a
    // single write is sent as fields.
    EXPECT_EQ(std::get<AnswerActionDispatchRequest::Fields>(dispatcher->requests[0].payload),
        (QHash<QString, QString> { { u"title"_s, u"T"_s } }));
    EXPECT_EQ(result(), u"Done — Linear accepted it."_s);
    EXPECT_TRUE(calls().isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
