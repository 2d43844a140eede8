/*
 * Checks which write actions are offered for an assistant answer and what a chosen one becomes
 * before it is confirmed. The tests register servers and their tools with the connector manager,
 * set an answer, then call refresh() to plan offers or prepare() to turn one offer into the
 * pending action. refresh() fills the offers at once and starts a model request whose proposals
 * join the list later, so the proposal tests steer the reply through the test server. When
 * prepare() cannot stage an action, it leaves its reason in lastError and no pending action. Edits
 * and dismissal then work on that single pending slot.
 */
#include "AnswerActionTestSupport.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "MCP/MCPConnectionFixture.h"

#include <QJsonArray>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Replies are registered under this route, so it has to match the path the proposal request posts
// to.
const QByteArray chatPath = "/api/llm/chat";

// The backend's stream of one reply text.
Response streamedReply(const QString &text, bool held = false)
{
    // Each server-sent event is a data line closed by a blank line. Compact JSON keeps the object
    // on one line, since a raw line break inside it would split the event. The DONE event tells
    // the reader that the reply is complete.
    const QByteArray event
        = "data: " + QJsonDocument(QJsonObject { { u"delta"_s, text } }).toJson(QJsonDocument::Compact) + "\n\n"
        + "data: [DONE]\n\n";
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    // A held part is not sent until releaseHeldParts() is called, which gives a test time to
    // change state between the request and its reply.
    if (held)
        response.heldPart(event);
    else
        response.part(1ms, event);
    return response;
}

// The values differ from what the fill rules would take from the answer or its prompt, so a field
// holding Ship v2 or ENG can only have come from the model.
const QString linearProposal = uR"({"actions":[{"server":"linear","tool":"create_issue","title":"File Ship v2",
    "arguments":{"title":"Ship v2","teamId":"ENG"}}]})"_s;

class AnswerActionOffers : public AnswerActionsFixture
{
};

// Four servers cover the four situations: linear is connected, notion is only authorized, jira is
// muted and asana has cached tools but no connection state. The first two are offered.
TEST_F(AnswerActionOffers, offersComeFromTheCachedToolsOfConnectedOrAuthorizedUnmutedServers)
{
    manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
    manager.addServer(u"notion"_s, u"Notion"_s, { notionCreatePages() }, ConnectorManager::Link::authorizedOnly);
    manager.addServer(u"jira"_s, u"Jira"_s, { tool(u"create_ticket"_s, R"({"properties":{"summary":{}}})") });
    manager.addServer(u"asana"_s, u"Asana"_s, { tool(u"create_task"_s, R"({"properties":{"name":{}}})") });
    MCPConnectionFixture::removeState(manager, u"asana"_s); // neither connected nor authorized
    // Muted entries carry the mcp: prefix before the server ID. The list lives in the standard
    // defaults, which outlast this test, so it is removed again below; otherwise jira would stay
    // muted for later tests.
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:jira"_s });

    answer(workItemsAnswer);
    state->answerActions().refresh();
    // A set, because one server may contribute several actions and only the origin matters here.
    QSet<QString> offered;
    for (const AnswerActionPlanner::Action &action : state->answerActions().actions().value())
        offered.insert(action.serverID);
    EXPECT_EQ(offered, (QSet<QString> { u"linear"_s, u"notion"_s }));
    EXPECT_TRUE(state->answerActions().proposalTask().has_value());
    UserDefaults::standard().removeObject(u"apps.muted"_s);

    // An authorized server that is not connected cannot stage its action.
    for (const AnswerActionPlanner::Action &action : state->answerActions().actions().value())
        if (action.serverID == u"notion"_s)
            state->answerActions().prepare(action);
    // Being offered is a weaker condition than being stageable: notion's cached tools are enough
    // for an offer, but staging needs a connection.
    EXPECT_EQ(state->contextState().lastError.value(), u"Notion is no longer connected."_s);
    EXPECT_FALSE(state->answerActions().pending().value());
}

TEST_F(AnswerActionOffers, anEmptyAnswerOrNoManagerOffersNothingAndAsksNoModel)
{
    manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
    answer(workItemsAnswer);
    state->answerActions().refresh();
    ASSERT_FALSE(state->answerActions().actions().value().isEmpty());
    // Clears the handle left by the first refresh, so the checks below can only see a task started
    // by a later one.
    seam::setAnswerProposalTask(*state, std::nullopt);

    // The earlier offers must go as well: refresh() replaces the list even when there is nothing
    // to plan from.
    answer(QString());
    state->answerActions().refresh();
    EXPECT_TRUE(state->answerActions().actions().value().isEmpty());
    EXPECT_FALSE(state->answerActions().proposalTask().has_value());

    answer(workItemsAnswer);
    // The same answer had offers a moment ago, so the empty result here comes from the absent
    // manager alone.
    state->assistantSettings().setMCP(nullptr);
    state->answerActions().refresh();
    EXPECT_TRUE(state->answerActions().actions().value().isEmpty());
    EXPECT_FALSE(state->answerActions().proposalTask().has_value());

    // Spaces are an answer: planned (to nothing) and proposed for.
    state->assistantSettings().setMCP(&manager);
    // The emptiness test does not trim. Three spaces pass it, the planner finds nothing in them,
    // and the model is asked all the same.
    answer(u"   "_s);
    state->answerActions().refresh();
    EXPECT_TRUE(state->answerActions().actions().value().isEmpty());
    EXPECT_TRUE(state->answerActions().proposalTask().has_value());
}

// Follows one proposal from the model's reply through the merge into staging, then through a
// schema change and a second refresh.
TEST_F(AnswerActionOffers, theModelsProposalsLeadThePlannedOffersAndStageAsProposed)
{
    manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
    manager.addServer(u"notion"_s, u"Notion"_s, { notionCreatePages() });
    // Registered before refresh(), because that call starts the request this reply answers.
    server.on("POST", chatPath, streamedReply(linearProposal));
    answer(workItemsAnswer);
    state->answerActions().refresh();
    // Taken right after refresh(), before the wait below lets the reply in, so it holds the
    // planner's own offers for comparison.
    const QList<AnswerActionPlanner::Action> planned = state->answerActions().actions().value();
    ASSERT_FALSE(planned.isEmpty());

    ASSERT_TRUE(waitUntil([&] {
        return !state->answerActions().actions().value().isEmpty()
            && state->answerActions().actions().value().first().isProposed;
    }));
    const QList<AnswerActionPlanner::Action> merged = state->answerActions().actions().value();
    // The proposal takes the first place and at most two planned offers follow. With three planned
    // offers and one proposal, the third planned offer drops out.
    EXPECT_EQ(merged.mid(1), planned.mid(0, 2));
    const QHash<QString, QString> proposed { { u"title"_s, u"Ship v2"_s }, { u"teamId"_s, u"ENG"_s } };
    // The arguments are kept beside the offers under the action's ID, and prepare() finds them
    // again through that ID.
    EXPECT_EQ(state->answerActions().proposedArguments().value(merged.first().id), proposed);
    // The request has to name the available tools, or the model could not propose one of them.
    EXPECT_TRUE(server.requests().constLast().body.contains("create_issue"));

    state->answerActions().prepare(merged.first());
    ASSERT_TRUE(state->answerActions().pending().value());
    // The model's arguments are staged as they came, with nothing filled in from the answer. The
    // order is alphabetical, so teamId stands before title.
    EXPECT_EQ(state->answerActions().pending().value()->fields, proposed);
    EXPECT_EQ(state->answerActions().pending().value()->fieldOrder, (QStringList { u"teamId"_s, u"title"_s }));
    // The model chose the team: the confirm sheet marks it.
    EXPECT_EQ(state->answerActions().pending().value()->destinationKeys, QStringList { u"teamId"_s });

    // A tool whose schema changed since no longer takes the proposal as it came.
    MCPConnectionFixture::setTools(manager, u"linear"_s,
        { tool(u"create_issue"_s,
            R"({"properties":{"title":{"type":"string"},"teamId":{"type":"string","enum":["OPS"]}}})") });
    // ENG is not in the new enum, so the proposal as a whole is set aside, including its still
    // valid title. The fields are filled by the ordinary rules instead, which yield a title and
    // nothing for teamId.
    state->answerActions().prepare(merged.first());
    EXPECT_EQ(state->answerActions().pending().value()->fields,
        (QHash<QString, QString> { { u"title"_s, u"What do we do next?"_s } }));

    // Planning again drops the proposed offers until new proposals arrive.
    server.on("POST", chatPath, streamedReply(linearProposal, true));
    // The reply is held this time, so the list checked next cannot already contain the new
    // proposal.
    state->answerActions().refresh();
    EXPECT_TRUE(
        std::none_of(state->answerActions().actions().value().begin(), state->answerActions().actions().value().end(),
            [](const AnswerActionPlanner::Action &action) { return action.isProposed; }));
    // releaseHeldParts() returns how many parts it let go, which is zero until the request has
    // reached the server. Summing over the polls waits for exactly one, and no request is left
    // hanging when the test ends.
    int released = 0;
    ASSERT_TRUE(waitUntil([&] { return (released += server.releaseHeldParts()) == 1; }));
}

// A proposal belongs to the answer, account revision and grounding scope it was requested under.
// Each case moves one of them while the reply is held back.
TEST_F(AnswerActionOffers, proposalsThatArriveForAChangedAnswerOrAccountAreDropped)
{
    manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
    const struct
    {
        const char *name;
        // Runs after the request has reached the server and before its reply is released. The two
        // manager changes add one to the current value, so they remain real changes although the
        // manager is shared by all rounds.
        std::function<void()> change;
    } cases[] = {
        { "the answer changed by one character",
            [&] { seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, workItemsAnswer + u"!"_s); } },
        { "the connector account changed",
            [&] { MCPConnectionFixture::setAccountContextRevision(manager, manager.accountContextRevision() + 1); } },
        { "the grounding scope moved",
            [&] { MCPConnectionFixture::setGroundingCacheScope(manager, manager.groundingCacheScope() + 1); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", chatPath, streamedReply(linearProposal, true));
        answer(workItemsAnswer);
        state->answerActions().refresh();
        const QList<AnswerActionPlanner::Action> planned = state->answerActions().actions().value();
        // A handle to this round's task, kept so that the wait below can tell when the late reply
        // has been dealt with.
        const AnyTaskHandle proposal = *state->answerActions().proposalTask();

        // Read before the wait lets the request arrive, so exactly one more is expected. Changing
        // state before that point would not test a late reply.
        const int requests = server.requestCount();
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() == requests + 1; }));
        c.change();
        int released = 0;
        ASSERT_TRUE(waitUntil([&] { return (released += server.releaseHeldParts()) == 1; }));
        // Without this wait the checks could pass merely because the reply had not been handled
        // yet.
        ASSERT_TRUE(waitUntil([&] { return proposal.isFinished(); }));
        EXPECT_EQ(state->answerActions().actions().value(), planned);
        EXPECT_TRUE(state->answerActions().proposedArguments().isEmpty());
    }
}

// Groups the tests that call prepare() with hand-made actions, so staging is checked apart from
// planning.
class AnswerActionStaging : public AnswerActionsFixture
{
};

// Runs one tool schema per round and compares the fields, the items, their order and the recorded
// connection.
TEST_F(AnswerActionStaging, theFieldsFilledFromTheAnswerFollowTheToolsSchema)
{
    const QString answerText = u"Dana owns the budget and the review moves to Monday."_s;
    struct Case
    {
        const char *name;
        MCPTool tool;
        bool perItem;
        QString answer;
        // The expected fields. They are empty when the write is made per item, because each item
        // then brings its own arguments.
        QHash<QString, QString> fields;
        qsizetype items;
    };
    const QString title = u"Budget sync"_s;
    const Case cases[] = {
        { "pages take exactly a title and the content", notionCreatePages(), false, answerText,
            { { u"title"_s, title }, { u"content"_s, answerText } }, 0 },
        { "a title key and the first body key", linearCreateIssue(), false, answerText,
            { { u"title"_s, title }, { u"description"_s, answerText } }, 0 },
        // No title key: the title goes nowhere rather than to the assignee.
        { "only title keys take the title",
            tool(u"create_note"_s, R"({"properties":{"assignee":{"type":"string"},"body":{"type":"string"}}})"), false,
            answerText, { { u"body"_s, answerText } }, 0 },
        { "work items carry their own arguments", linearCreateIssue(), true, workItemsAnswer, {}, 3 },
        { "a per-item action without items is staged like any other", linearCreateIssue(), true, answerText,
            { { u"title"_s, title }, { u"description"_s, answerText } }, 0 },
    };
    // The padding checks that the staged title is trimmed: the cases expect Budget sync without
    // spaces or line break.
    state->callContext().setMeetingTitle(u"  Budget sync \n"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the catalogue, so srv holds just the tool of this round and no leftover from the
        // previous one.
        MCPConnectionFixture::setCatalog(manager, {});
        manager.addServer(u"srv"_s, u"Tracker"_s, { c.tool });
        answer(c.answer);
        state->answerActions().prepare(action(u"srv"_s, u"Tracker"_s, c.tool.name, c.perItem));
        ASSERT_TRUE(state->answerActions().pending().value());
        const appstate::PendingAnswerAction pending = *state->answerActions().pending().value();
        EXPECT_EQ(pending.fields, c.fields);
        EXPECT_EQ(pending.items.size(), c.items);
        // A hash gives its keys in no fixed order, so they are sorted first. For a title and a
        // description the expected order is description, title.
        QStringList sorted = c.fields.keys();
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(pending.fieldOrder, sorted);
        // Staging records the connection it was made under, both the scope number and a lease
        // naming the server, so the pending action stays tied to that connection.
        EXPECT_EQ(pending.connectionScope, manager.groundingCacheScope());
        ASSERT_TRUE(pending.connectionLease);
        EXPECT_EQ(pending.connectionLease->serverID, u"srv"_s);
    }
}

// Covers the two fallbacks used when no meeting title is set.
TEST_F(AnswerActionStaging, theTitleIsTheMeetingTitleElseThePromptsStartElseTheDefault)
{
    manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
    // Longer than the limit on purpose: of 300 characters, the first 120 become the title.
    const QString prompt = QString(300, u'p');
    answer(u"The answer."_s, prompt);
    state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    EXPECT_EQ(state->answerActions().pending().value()->fields.value(u"title"_s), prompt.left(120));

    // A prompt of two spaces counts as no prompt, so the default title is used rather than a blank
    // one.
    answer(u"The answer."_s, u"  "_s);
    state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    EXPECT_EQ(state->answerActions().pending().value()->fields.value(u"title"_s), u"From a Brindove meeting"_s);
}

// Covers three kinds of refusal: the server or tool cannot be found, the tool is of a kind that is
// not allowed, or no client is there to hold the connection.
TEST_F(AnswerActionStaging, anActionThatCannotBeReachedStagesNothing)
{
    // delete_issue and send_email are listed by the server, so their refusal comes from the kind
    // of tool and not from a failed lookup.
    manager.addServer(u"linear"_s, u"Linear"_s,
        { linearCreateIssue(), tool(u"delete_issue"_s, R"({"properties":{"id":{}}})"),
            tool(u"send_email"_s, R"({"properties":{"to":{},"body":{}}})") });
    manager.addServer(u"slack"_s, u"Slack"_s, { tool(u"post_message"_s, R"({"properties":{"text":{}}})") },
        ConnectorManager::Link::connectedWithoutClient);
    answer(u"The answer."_s);
    struct Case
    {
        const char *name;
        AnswerActionPlanner::Action action;
        QString error;
    };
    const Case cases[] = {
        { "unknown server", action(u"github"_s, u"GitHub"_s, u"create_issue"_s), u"GitHub is no longer connected."_s },
        { "tool no longer listed", action(u"linear"_s, u"Linear"_s, u"create_project"_s),
            u"Linear is no longer connected."_s },
        { "a destructive tool, however it was offered", action(u"linear"_s, u"Linear"_s, u"delete_issue"_s),
            u"This action isn't available for Linear."_s },
        { "a mail tool that sends", action(u"linear"_s, u"Linear"_s, u"send_email"_s),
            u"This action isn't available for Linear."_s },
        { "no live client", action(u"slack"_s, u"Slack"_s, u"post_message"_s),
            u"The Slack account changed after this action was reviewed. Open the action again to confirm its "
            "destination."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two neighbouring cases expect the same message, so without this reset the second could
        // pass on the error left by the first.
        state->callContext().setLastError(std::nullopt);
        state->answerActions().prepare(c.action);
        EXPECT_EQ(state->contextState().lastError.value(), c.error);
        EXPECT_FALSE(state->answerActions().pending().value());
    }
    // With no manager there is no server to ask, so the name in the message can only come from the
    // action itself.
    state->assistantSettings().setMCP(nullptr);
    state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    EXPECT_EQ(state->contextState().lastError.value(), u"Linear is no longer connected."_s);
}

TEST_F(AnswerActionStaging, editsReplaceTheFieldsAndItemsOfTheStagedActionOnly)
{
    // Edits with nothing staged are ignored and do not create a pending action.
    state->answerActions().applyConfirmEdits({ { u"title"_s, u"x"_s } }, {});
    EXPECT_FALSE(state->answerActions().pending().value());

    manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
    answer(workItemsAnswer);
    state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s, true, u"File 3 tasks"_s));
    const appstate::PendingAnswerAction staged = *state->answerActions().pending().value();
    EXPECT_EQ(staged.action.title, u"File 3 tasks"_s) << "a second staging replaces the first";

    // The sheet shows no field of a per-item write: a value handed back with it is not written.
    state->answerActions().applyConfirmEdits({ { u"title"_s, u"Edited"_s } }, staged.items.mid(1));
    // The first of the staged items was left out of the edit, and the pending action now holds
    // just the rest. Order and lease are carried over, so the edited action keeps the connection
    // it was staged under.
    const appstate::PendingAnswerAction edited = *state->answerActions().pending().value();
    EXPECT_TRUE(edited.fields.isEmpty());
    EXPECT_EQ(edited.items, staged.items.mid(1));
    EXPECT_EQ(edited.fieldOrder, staged.fieldOrder);
    EXPECT_EQ(edited.connectionLease, staged.connectionLease);

    // A field write keeps the shown keys it was handed, and only those.
    state->answerActions().prepare(action(u"linear"_s, u"Linear"_s, u"create_issue"_s));
    // The field order lists the keys the sheet shows. teamId is not among them, so T-9 is
    // discarded, while a shown key that is not handed back loses its value: only the edited title
    // is left.
    const appstate::PendingAnswerAction single = *state->answerActions().pending().value();
    ASSERT_TRUE(single.fieldOrder.contains(u"title"_s));
    ASSERT_FALSE(single.fieldOrder.contains(u"teamId"_s));
    state->answerActions().applyConfirmEdits({ { u"title"_s, u"Edited"_s }, { u"teamId"_s, u"T-9"_s } }, {});
    EXPECT_EQ(
        state->answerActions().pending().value()->fields, (QHash<QString, QString> { { u"title"_s, u"Edited"_s } }));

    // Dismissing empties the slot, edits included.
    state->answerActions().dismissPending();
    EXPECT_FALSE(state->answerActions().pending().value());
}

} // namespace

} // namespace VELMORA_UNITY_ID
