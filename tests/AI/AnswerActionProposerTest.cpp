/*
 * Feeds hand-written model replies and a fixed tool list to the proposer and checks which
 * proposals come out. The helpers build the JSON a model would send; verify() turns that text into
 * proposals and drops either a single bad action or the whole reply. The prompt tests cover the
 * other direction, the text made from the tools for the model. The propose() tests join both
 * halves through a scripted gateway, which also records each request so that its contents can be
 * checked.
 */
#include "AI/AnswerActionProposer.h"
#include "GatewayTestSupport.h"
#include "Platform/Async/Errors.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using AnswerActionPlanner::ToolCapability;
using AnswerActionProposer::Proposal;

// Text that doesn't parse yields an empty object, which is the same as a tool without a schema, so
// a typo in a literal weakens a test instead of failing it.
QJsonObject schemaOf(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Tests pick entries by position: 0 and 2 can be offered, while 1 (sends mail) and 4 (deletes)
// can't, so a new entry belongs at the end. Two servers share the tool name create_issue, so a
// tool is only identified by server and name together.
QList<ToolCapability> tools()
{
    return {
        { u"linear"_s, u"Linear"_s, u"create_issue"_s, u"Creates an issue"_s,
            { u"title"_s, u"description"_s, u"teamId"_s, u"priority"_s }, { u"title"_s, u"teamId"_s },
            schemaOf(R"({"title":{"type":"string"},"description":{"type":"string"},"teamId":{"type":"string"},
                "priority":{"type":"string","enum":["low","high"]}})") },
        { u"gmail"_s, u"Gmail"_s, u"send_email"_s, QString(), { u"to"_s, u"body"_s }, {}, {} },
        { u"gmail"_s, u"Gmail"_s, u"create_draft"_s, QString(), { u"to"_s, u"subject"_s, u"body"_s }, {}, {} },
        { u"github"_s, u"GitHub"_s, u"create_issue"_s, QString(), { u"repo"_s, u"title"_s, u"labels"_s }, {},
            schemaOf(R"({"repo":{"type":"string"},"title":{},"labels":{"type":"array"}})") },
        { u"jira"_s, u"Jira"_s, u"delete_issue"_s, QString(), { u"id"_s }, {}, {} },
    };
}

// Nothing is escaped here, so callers pass text that is already valid inside JSON. A null
// arguments string leaves the key out, while "{}" writes an empty object; both cases are tested.
// The extra text must bring its own leading comma.
QString actionJson(const QString &server, const QString &tool, const QString &title, const QString &arguments,
    const QString &extra = QString())
{
    return u"{\"server\":\""_s + server + u"\",\"tool\":\""_s + tool + u"\",\"title\":\""_s + title + u"\""_s
        + (arguments.isNull() ? QString() : u",\"arguments\":"_s + arguments) + extra + u"}"_s;
}

QString reply(const QStringList &actions)
{
    return u"{\"actions\":["_s + actions.join(u',') + u"]}"_s;
}

// Fills exactly the two required keys of the first tool, so cases that reuse it can fail only for
// the reason they name.
const QString linearArgs = u"{\"title\":\"Ship v2\",\"teamId\":\"ENG\"}"_s;

TEST(AnswerActionProposerVerify, keepsProposalsThatHoldUpAgainstTheTools)
{
    // The JSON sits inside prose and a code fence, and must still be found. The title and the
    // reason carry outer blanks, one of them an escaped line feed, to show that both are trimmed.
    const QString text = u"Sure! ```json\n"_s
        + reply({ actionJson(u"linear"_s, u"create_issue"_s, u"  File Ship v2  "_s, linearArgs,
                      u",\"why\":\"  Named in the answer \\n\""_s),
            actionJson(u"gmail"_s, u"create_draft"_s, u"Draft recap"_s,
                u"{\"to\":\"dana@example.com\",\"body\":\"Recap\"}"_s) })
        + u"\n```\nHope that helps."_s;
    const QList<Proposal> proposals = AnswerActionProposer::verify(text, tools());
    ASSERT_EQ(proposals.size(), 2);
    // The id joins server, tool and trimmed title; the display name "Linear" comes from the tool
    // list, since the reply only gives the server id.
    EXPECT_EQ(proposals[0].action,
        (AnswerActionPlanner::Action { u"proposed:linear:create_issue:File Ship v2"_s, u"linear"_s, u"Linear"_s,
            u"create_issue"_s, u"File Ship v2"_s, u"text.badge.plus"_s, u"Named in the answer"_s, false, true }));
    EXPECT_EQ(
        proposals[0].arguments, (QMap<QString, QString> { { u"title"_s, u"Ship v2"_s }, { u"teamId"_s, u"ENG"_s } }));
    EXPECT_EQ(proposals[0].destinationKeys, QStringList { u"teamId"_s });
    // This action has no "why" key, so a stock sentence takes its place. A key that is present but
    // blank gives an empty rationale instead.
    EXPECT_EQ(proposals[1].action.rationale, u"Proposed from this answer."_s);
    // The recipient the model chose is marked for the confirm sheet.
    EXPECT_EQ(proposals[1].destinationKeys, QStringList { u"to"_s });
}

TEST(AnswerActionProposerVerify, rejectsEachBadActionOnItsOwn)
{
    // Each entry breaks one rule and names it, so a failing assertion tells which rule no longer
    // holds.
    const struct
    {
        const char *why;
        QString action;
    } rejected[] = {
        { "server id differs in case", actionJson(u"Linear"_s, u"create_issue"_s, u"T"_s, linearArgs) },
        { "tool name differs in case", actionJson(u"linear"_s, u"Create_issue"_s, u"T"_s, linearArgs) },
        { "argument outside the schema",
            actionJson(u"linear"_s, u"create_issue"_s, u"T"_s, u"{\"title\":\"a\",\"teamId\":\"b\",\"x\":\"c\"}"_s) },
        { "required argument missing", actionJson(u"linear"_s, u"create_issue"_s, u"T"_s, u"{\"title\":\"a\"}"_s) },
        { "required argument empty",
            actionJson(u"linear"_s, u"create_issue"_s, u"T"_s, u"{\"title\":\"a\",\"teamId\":\"\"}"_s) },
        { "value outside the enum",
            actionJson(u"linear"_s, u"create_issue"_s, u"T"_s,
                u"{\"title\":\"a\",\"teamId\":\"b\",\"priority\":\"urgent\"}"_s) },
        { "array-typed property", actionJson(u"github"_s, u"create_issue"_s, u"T"_s, u"{\"labels\":\"bug\"}"_s) },
        { "no arguments", actionJson(u"github"_s, u"create_issue"_s, u"T"_s, QString()) },
        { "empty arguments", actionJson(u"github"_s, u"create_issue"_s, u"T"_s, u"{}"_s) },
        { "blank title", actionJson(u"github"_s, u"create_issue"_s, u" \\n "_s, u"{\"title\":\"a\"}"_s) },
        { "mail sending tool", actionJson(u"gmail"_s, u"send_email"_s, u"T"_s, u"{\"to\":\"a@b.c\"}"_s) },
        { "destructive tool", actionJson(u"jira"_s, u"delete_issue"_s, u"T"_s, u"{\"id\":\"1\"}"_s) },
        { "unknown server", actionJson(u"asana"_s, u"create_task"_s, u"T"_s, u"{\"name\":\"a\"}"_s) },
    };
    // A valid action placed after the bad one: it survives only if verify() skips the bad action
    // and goes on to the next.
    const QString good = actionJson(u"github"_s, u"create_issue"_s, u"Good"_s, u"{\"repo\":\"a/b\",\"title\":\"x\"}"_s);
    for (const auto &c : rejected) {
        // Two actions stay below the limit of three, so the limit can't be what removes the bad
        // one.
        const QList<Proposal> proposals = AnswerActionProposer::verify(reply({ c.action, good }), tools());
        ASSERT_EQ(proposals.size(), 1) << c.why;
        EXPECT_EQ(proposals[0].action.title, u"Good"_s) << c.why;
        EXPECT_EQ(proposals[0].destinationKeys, QStringList { u"repo"_s });
    }
    // A required value of one space passes; an untyped property takes any text.
    EXPECT_EQ(AnswerActionProposer::verify(reply({ actionJson(u"linear"_s, u"create_issue"_s, u"T"_s,
                                               u"{\"title\":\"a\",\"teamId\":\" \",\"priority\":\"low\"}"_s) }),
                  tools())
                  .size(),
        1);
}

TEST(AnswerActionProposerVerify, wholeReplyFailuresGiveNothing)
{
    const QString good = actionJson(u"github"_s, u"create_issue"_s, u"Good"_s, u"{\"title\":\"x\"}"_s);
    // Here one malformed action takes the valid one down with it. The action without a title fails
    // the whole reply, although a mere lack of arguments would drop only that action. Likewise
    // "n":3 fails it for being a number, since an unknown key with a text value costs just its own
    // action. The last entry lacks the final brace, so no complete object can be cut out.
    const QString replies[] = {
        u"{\"actions\":[]}"_s,
        u"no braces at all"_s,
        u"} before {"_s,
        u"{\"other\":1}"_s,
        u"{\"actions\":[ "_s + good + u",{\"server\":\"github\",\"tool\":\"create_issue\"}]}"_s,
        u"{\"actions\":["_s + good + u","_s
            + actionJson(u"github"_s, u"create_issue"_s, u"N"_s, u"{\"title\":\"x\",\"n\":3}"_s) + u"]}"_s,
        u"{\"actions\":["_s + good + u"]"_s,
    };
    for (const QString &text : replies)
        EXPECT_TRUE(AnswerActionProposer::verify(text, tools()).isEmpty()) << text.toStdString();
}

TEST(AnswerActionProposerVerify, onlyTheFirstThreeCountAndDuplicatesFold)
{
    // The limit applies before the checks. Of the five actions only Bad, Issue 1 and Issue 2 are
    // looked at, and Bad is rejected, which leaves 2; checking first and limiting afterwards would
    // give 3.
    QStringList actions { actionJson(u"jira"_s, u"delete_issue"_s, u"Bad"_s, u"{\"id\":\"1\"}"_s) };
    for (int i = 1; i <= 4; ++i)
        actions << actionJson(u"github"_s, u"create_issue"_s, u"Issue "_s + QString::number(i), u"{\"title\":\"x\"}"_s);
    EXPECT_EQ(AnswerActionProposer::verify(reply(actions), tools()).size(), 2);

    // The visible title is cut to 48 characters, but the id keeps all 60, so two long titles that
    // differ only near their end still get different ids.
    const QString long60 = QString(60, u'T');
    const QString same = actionJson(u"github"_s, u"create_issue"_s, long60, u"{\"title\":\"x\"}"_s);
    const QList<Proposal> folded = AnswerActionProposer::verify(reply({ same, same }), tools());
    ASSERT_EQ(folded.size(), 1);
    EXPECT_EQ(folded[0].action.title, QString(48, u'T'));
    EXPECT_EQ(folded[0].action.id, u"proposed:github:create_issue:"_s + long60);
    EXPECT_EQ(AnswerActionProposer::verify(reply({ actionJson(u"github"_s, u"create_issue"_s, u"T"_s,
                                               u"{\"title\":\"x\"}"_s, u",\"why\":\"   \""_s) }),
                  tools())
                  .value(0)
                  .action.rationale,
        QString());
}

TEST(AnswerActionProposerPrompt, inventoryAndUserText)
{
    // The expected text pins several rules: the description is cut from 150 to 140 characters, a
    // null description leaves out the dash, and a tool without required arguments has no
    // "required" part. Argument names are sorted, whereas required ones keep their declared order:
    // title comes before teamId.
    QList<ToolCapability> shown { tools()[0], tools()[2] };
    shown[0].toolDescription = QString(150, u'd');
    shown[1].argumentKeys = {};
    EXPECT_EQ(AnswerActionProposer::inventory(shown),
        u"- server \"linear\" (Linear) tool \"create_issue\" — "_s + QString(140, u'd')
            + u"\n  arguments: description, priority, teamId, title. required: title, teamId.\n"
              u"- server \"gmail\" (Gmail) tool \"create_draft\"\n  arguments: ."_s);

    // The answer is cut to 4000 characters, and an empty goal removes its whole section, heading
    // included.
    const QString user = AnswerActionProposer::userText(QString(5000, u'a'), QString(), shown);
    EXPECT_TRUE(user.startsWith(u"The answer:\n"_s + QString(4000, u'a') + u"\n\nAvailable tools:\n- server"_s));
    EXPECT_FALSE(user.contains(u"goal"_s));
    EXPECT_TRUE(AnswerActionProposer::userText(u"A"_s, u"Close the deal"_s, shown)
                    .startsWith(u"The answer:\nA\n\nThe user's goal for this call:\nClose the deal\n\nAvailable"_s));
    // The prompt states the same limit of three that verify() enforces, so the two have to change
    // together.
    EXPECT_TRUE(AnswerActionProposer::instruction().endsWith(u"{\"actions\":[]}\nAt most 3 actions."_s));
}

TEST(AnswerActionProposerPropose, asksTheFastModelWithOfferableToolsOnly)
{
    // The scripted model names a tool it was never offered. The reply must therefore be verified
    // too, because leaving a tool out of the prompt doesn't stop a model from asking for it.
    auto gateway = std::make_shared<ScriptedGateway>(
        [](TaskContext, const ScriptedGateway::Call &, DeltaHandler) -> QCoro::Task<QString> {
            co_return reply({ actionJson(u"gmail"_s, u"send_email"_s, u"Send"_s, u"{\"to\":\"a@b.c\"}"_s),
                actionJson(u"github"_s, u"create_issue"_s, u"Track it"_s, u"{\"title\":\"x\"}"_s) });
        });
    const LLMModel fast = testModel(u"fast-model"_s);
    const QList<Proposal> proposals = runAsync(
        AnswerActionProposer::propose(TaskContext(), u"The answer text"_s, u"Goal"_s, tools(), fast, gateway));
    ASSERT_EQ(proposals.size(), 1);
    EXPECT_EQ(proposals[0].action.id, u"proposed:github:create_issue:Track it"_s);
    ASSERT_EQ(gateway->calls->size(), 1);
    const ScriptedGateway::Call &call = gateway->calls->first();
    EXPECT_EQ(call.model.id, u"fast-model"_s);
    EXPECT_EQ(call.system, AnswerActionProposer::instruction());
    EXPECT_EQ(call.maxOutputTokens, std::nullopt);
    EXPECT_TRUE(call.images.isEmpty());
    // Neither the mail-sending tool nor the destructive one is shown to the model.
    EXPECT_FALSE(call.user.contains(u"send_email"_s));
    EXPECT_FALSE(call.user.contains(u"delete_issue"_s));
    // Drafting mail stays on offer while sending it does not, so the filter looks at the tool and
    // not at its server.
    EXPECT_TRUE(call.user.contains(u"create_draft"_s));
}

TEST(AnswerActionProposerPropose, noToolsNoRequestAndFailuresGiveNothing)
{
    auto idle = std::make_shared<ScriptedGateway>();
    // Neither of these can be offered, so there is nothing to ask about and the gateway must stay
    // untouched.
    const QList<ToolCapability> unofferable { tools()[1], tools()[4] };
    EXPECT_TRUE(
        runAsync(AnswerActionProposer::propose(TaskContext(), u"A"_s, QString(), unofferable, testModel(u"m"_s), idle))
            .isEmpty());
    EXPECT_TRUE(idle->calls->isEmpty());

    // Both a cancellation and a backend error end as an empty list, not as an exception for the
    // caller.
    for (bool cancel : { false, true }) {
        auto failing = std::make_shared<ScriptedGateway>(
            [cancel](TaskContext, const ScriptedGateway::Call &, DeltaHandler) -> QCoro::Task<QString> {
                if (cancel)
                    throw CancellationError();
                throw LLMError::badResponse(u"Backend"_s);
                // Never reached, but it makes the lambda a coroutine, so the throw is stored in
                // the task and surfaces when that is awaited.
                co_return QString();
            });
        EXPECT_TRUE(runAsync(
            AnswerActionProposer::propose(TaskContext(), u"A"_s, QString(), tools(), testModel(u"m"_s), failing))
                        .isEmpty());
        // One call in either case: a failed request is not repeated.
        EXPECT_EQ(failing->calls->size(), 1);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
