/*
 * Checks the rules that turn a finished answer and a list of connected tools into a few suggested
 * follow-up actions. The tests go from the small rules outwards: name splitting, the write-tool
 * and mail filters, labels and destinations come first, then plan(), which puts them together with
 * scoring and ranking. The helpers answerOf and tool build inputs for the plan tests, so their
 * defaults shape many expected titles and scores. Expected texts are compared literally, so a
 * change of wording in the planner has to be repeated here.
 */
#include "Models/AI/AnswerActionPlanner.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Action = AnswerActionPlanner::Action;
using Capability = AnswerActionPlanner::ToolCapability;
using AnswerActionPlanner::Label;

// Holds seven strings and two booleans under nine keys. The required-key test takes its keys from
// this sample, so a new field is covered there only once it is added here.
constexpr const char *fullAction = R"({"id":"jira.create","serverID":"jira","serverName":"Jira",
    "toolName":"create_issue","title":"Create tickets","systemImage":"plus.square","rationale":"Three action items",
    "isPerItem":true,"isProposed":false})";

TEST(AnswerActionPlannerAction, roundTripsAllNineFields)
{
    const Action action = Action::fromJson(json::parse(fullAction));
    EXPECT_EQ(action,
        (Action { u"jira.create"_s, u"jira"_s, u"Jira"_s, u"create_issue"_s, u"Create tickets"_s, u"plus.square"_s,
            u"Three action items"_s, true, false }));
    // The size check adds something the round trip cannot show: a surplus key in the written
    // object could be ignored on reading and still give an equal action.
    const QJsonObject written = action.toJson();
    EXPECT_EQ(written.size(), 9);
    EXPECT_EQ(Action::fromJson(written), action);
    // Flipping the last field proves that comparison reaches isProposed and does not stop at the
    // identifying fields.
    Action other = action;
    other.isProposed = true;
    EXPECT_NE(other, action);
}

// Removes, nulls and retypes one key at a time, leaving the other eight valid, so a throw can be
// blamed on that key. Decoding therefore has no defaults, not even for the booleans.
TEST(AnswerActionPlannerAction, everyKeyIsRequiredWithItsType)
{
    const QJsonObject base = json::parse(fullAction).toObject();
    for (const QString &key : base.keys()) {
        QJsonObject missing = base;
        missing.remove(key);
        EXPECT_THROW(Action::fromJson(missing), DecodingError) << "without " << key.toStdString();
        QJsonObject nulled = base;
        nulled.insert(key, QJsonValue::Null);
        EXPECT_THROW(Action::fromJson(nulled), DecodingError) << "null " << key.toStdString();
        QJsonObject retyped = base;
        // Picks a wrong type that is tempting to convert: a boolean becomes the string "true" and
        // a string becomes the number 1. Both must be refused, not coerced.
        retyped.insert(key, base.value(key).isBool() ? QJsonValue(u"true"_s) : QJsonValue(1));
        EXPECT_THROW(Action::fromJson(retyped), DecodingError) << "mistyped " << key.toStdString();
    }
}

TEST(AnswerActionPlannerRules, normalisingAndWords)
{
    // An underscore goes before each capital except a leading one, and separators turn into
    // underscores too. "Create-Page" thus gets one from the hyphen and one from the P, giving
    // "create__page"; words() later drops the empty piece between them. Runs of capitals are split
    // letter by letter, as "createPDFPage" shows, and lowercasing covers non-ASCII letters such as
    // Ü.
    const std::pair<QString, QString> cases[] = {
        { u"createIssue"_s, u"create_issue"_s },
        { u"createPDFPage"_s, u"create_p_d_f_page"_s },
        { u"Create-Page"_s, u"create__page"_s },
        { u"notion.create page"_s, u"notion_create_page"_s },
        { u"ÜberTask"_s, u"über_task"_s },
    };
    for (const auto &[name, normalized] : cases)
        EXPECT_EQ(AnswerActionPlanner::normalize(name), normalized) << name.toStdString();
    EXPECT_EQ(AnswerActionPlanner::words(u"Create-Page"_s), (QStringList { u"create"_s, u"page"_s }));
}

TEST(AnswerActionPlannerRules, writeToolTest)
{
    // A creating word in the name settles the matter, so create_issue passes whatever its
    // description says, but a word such as get beside it refuses the tool. With no creating word
    // in the name, the description decides: "Creates a task" passes, and the later "closed" in a
    // similar text refuses it. Words are matched with their endings, yet "addendum" does not count
    // as "add".
    const struct
    {
        QString name;
        QString description;
        bool offered;
    } cases[] = {
        { u"create_issue"_s, u"Deletes everything"_s, true },
        { u"get_or_create_page"_s, QString(), false },
        { u"close_issue"_s, QString(), false },
        { u"delete_page"_s, QString(), false },
        { u"upload_file"_s, QString(), false },
        { u"file_issue"_s, QString(), false },
        { u"update_page"_s, QString(), false },
        { u"tasks"_s, u"Creates a task in the list"_s, true },
        { u"tasks"_s, u"Creates a task; tasks can be closed later"_s, false },
        { u"update_page"_s, u"Appends blocks to a page"_s, true },
        { u"update_page"_s, u"Page with an addendum"_s, false },
        { u"update_page"_s, u"Page editor: add blocks"_s, true },
        { u"update_page"_s, u"Edits the page"_s, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnswerActionPlanner::isOfferableWriteTool(c.name, c.description), c.offered)
            << c.name.toStdString() << " / " << c.description.toStdString();
}

TEST(AnswerActionPlannerRules, mailToolsOfferOnlyDraftsOnEveryServer)
{
    // Mail is recognised by server id, by tool name or by server name: post_message is refused on
    // "Fastmail" although the id is custom-1, while Slack may send messages. A draft passes unless
    // the name also sends, as draft_and_send does. On a server such as Outlook, tools unrelated to
    // mail, like create_event, stay available.
    const struct
    {
        QString serverID;
        QString serverName;
        QString tool;
        bool offered;
    } cases[] = {
        { u"gmail"_s, u"Gmail"_s, u"send_email"_s, false },
        { u"gmail"_s, u"Gmail"_s, u"create_draft"_s, true },
        { u"gmail"_s, u"Gmail"_s, u"draft_and_send"_s, false },
        // The same rule holds by tool name on a server with any other id.
        { u"outlook"_s, u"Outlook"_s, u"sendMail"_s, false },
        { u"outlook"_s, u"Outlook"_s, u"create_mail_draft"_s, true },
        { u"outlook"_s, u"Outlook"_s, u"create_event"_s, true },
        { u"custom-1"_s, u"Fastmail"_s, u"post_message"_s, false },
        { u"slack"_s, u"Slack"_s, u"send_message"_s, true },
    };
    for (const auto &c : cases) {
        // The single "body" argument can be filled from an answer and nothing is required, which
        // leaves the names to decide the result.
        const Capability capability { c.serverID, c.serverName, c.tool, QString(), { u"body"_s }, {}, {} };
        EXPECT_EQ(AnswerActionPlanner::isOfferableCapability(capability), c.offered) << c.tool.toStdString();
    }
}

TEST(AnswerActionPlannerRules, labelsAndDestinations)
{
    // The verb may stand anywhere in the name, and "comment" wins over "issue" when both occur. A
    // name with no known word, such as "search", falls back to Send, note and paperplane; addMemo
    // also yields "note" but with its own symbol, so the two paths stay distinguishable.
    const std::pair<QString, Label> labels[] = {
        { u"create_issue"_s, { u"Create"_s, u"issue"_s, u"text.badge.plus"_s } },
        { u"comment_on_issue"_s, { u"Comment"_s, u"comment"_s, u"text.bubble"_s } },
        { u"issue_comment_create"_s, { u"Create"_s, u"comment"_s, u"text.bubble"_s } },
        { u"create_doc"_s, { u"Create"_s, u"document"_s, u"doc.badge.plus"_s } },
        { u"search"_s, { u"Send"_s, u"note"_s, u"paperplane"_s } },
        { u"addMemo"_s, { u"Add"_s, u"note"_s, u"note.text"_s } },
    };
    for (const auto &[tool, label] : labels)
        EXPECT_EQ(AnswerActionPlanner::label(tool), label) << tool.toStdString();

    // A destination comes from the words ahead of the verb: "team_wiki" becomes "Team Wiki". It is
    // absent when nothing stands there, when the prefix is the object itself as in issue_create,
    // or when it contains the server's own name, because the title would then only repeat it.
    const struct
    {
        QString tool;
        QString server;
        std::optional<QString> destination;
    } destinations[] = {
        { u"notion_create_page"_s, u"Notion"_s, std::nullopt },
        { u"wiki_create_page"_s, u"Notion"_s, u"Wiki"_s },
        { u"team_wiki_create_page"_s, u"Notion"_s, u"Team Wiki"_s },
        { u"issue_create"_s, u"Linear"_s, std::nullopt },
        { u"create_page"_s, u"Notion"_s, std::nullopt },
        { u"my_notion_create_page"_s, u"Notion"_s, std::nullopt },
    };
    for (const auto &c : destinations)
        EXPECT_EQ(AnswerActionPlanner::destination(c.tool, c.server), c.destination) << c.tool.toStdString();
}

TEST(AnswerActionPlannerRules, destinationArgumentsAreRecognised)
{
    // Keys are matched by whole words after splitting, so toRecipients counts through its first
    // word.
    for (const QString &key : { u"to"_s, u"toRecipients"_s, u"channel_id"_s, u"repo"_s, u"repository"_s,
             u"parentPageId"_s, u"cc"_s, u"attendees"_s })
        EXPECT_TRUE(AnswerActionPlanner::isDestinationArgument(key)) << key.toStdString();
    // Both "topic" and "storyPoints" contain the letters "to"; a plain substring search would
    // wrongly take them for recipients.
    for (const QString &key : { u"title"_s, u"body"_s, u"description"_s, u"topic"_s, u"storyPoints"_s })
        EXPECT_FALSE(AnswerActionPlanner::isDestinationArgument(key)) << key.toStdString();
}

// An answer of exactly `length` characters after trimming, ending in `tail`.
QString answerOf(qsizetype length, const QString &tail = QString())
{
    // The padding shrinks by the tail's size in UTF-16 units, so the tail must not be longer than
    // the requested length. The outer spaces and newline add three units that the planner has to
    // trim away.
    return u"  "_s + QString(length - tail.size(), u'a') + tail + u"\n"_s;
}

// The server name is the id in capitals, which is why expected titles say "NOTION" or "LINEAR".
// The description stays empty, so a tool built here passes or fails the write rule by its name.
Capability tool(
    const QString &server, const QString &name, QStringList keys = { u"title"_s, u"body"_s }, QStringList required = {})
{
    return { server, server.toUpper(), name, QString(), std::move(keys), std::move(required), {} };
}

TEST(AnswerActionPlannerPlan, shortAnswersGetNothingAndPagesScoreByLength)
{
    const QList<Capability> pages { tool(u"notion"_s, u"create_page"_s) };
    // The limit applies after trimming: this text is 122 characters long as passed, and counting
    // the padding would let it through.
    EXPECT_TRUE(AnswerActionPlanner::plan(answerOf(119), pages).isEmpty());
    const QList<Action> planned = AnswerActionPlanner::plan(answerOf(120), pages);
    ASSERT_EQ(planned.size(), 1);
    EXPECT_EQ(planned[0],
        (Action { u"notion:create_page"_s, u"notion"_s, u"NOTION"_s, u"create_page"_s, u"Create page in NOTION"_s,
            u"doc.badge.plus"_s, u"Saves the full answer into NOTION via create_page."_s, false, false }));
    // Emoji count once each: 120 of them are 120 characters.
    QString emoji;
    // Each emoji is a thumb plus a skin-tone modifier, four UTF-16 units, so the string holds 480
    // units.
    for (int i = 0; i < 120; ++i)
        emoji += u"👍🏽"_s;
    EXPECT_EQ(AnswerActionPlanner::plan(emoji, pages).size(), 1);

    // The length step is exclusive: 600 characters still score 1, and 601 raise a page to 3.
    EXPECT_EQ(AnswerActionPlanner::relevance(pages[0], QString(600, u'a')), 1);
    EXPECT_EQ(AnswerActionPlanner::relevance(pages[0], QString(601, u'a')), 3);
}

TEST(AnswerActionPlannerPlan, argumentsMustBeFillableFromTheAnswer)
{
    // A tool needs at least one argument that can hold the answer, so no keys, or parent_id alone,
    // gives nothing. An optional parent_id does no harm beside title, but a required one blocks
    // the tool since the answer cannot supply it. The first row is the exception: a required
    // parent is accepted when the tool takes pages.
    const struct
    {
        QStringList keys;
        QStringList required;
        bool offered;
    } cases[] = {
        { { u"pages"_s, u"parent"_s }, { u"parent"_s }, true },
        { {}, {}, false },
        { { u"parent_id"_s }, {}, false },
        { { u"title"_s, u"parent_id"_s }, {}, true },
        { { u"title"_s, u"parent_id"_s }, { u"title"_s, u"parent_id"_s }, false },
        { { u"title"_s, u"content"_s }, { u"content"_s }, true },
    };
    for (const auto &c : cases) {
        const QList<Action> planned
            = AnswerActionPlanner::plan(answerOf(200), { tool(u"notion"_s, u"create_page"_s, c.keys, c.required) });
        EXPECT_EQ(planned.size(), c.offered ? 1 : 0) << c.keys.join(u',').toStdString();
    }
}

TEST(AnswerActionPlannerPlan, ranksOnePerServerAtMostThree)
{
    const QString items = u"\n- [ ] Draft the plan — owner: Sam\n- [ ] Book the room — due Friday\n"_s;
    const QString answer = answerOf(130) + items + u"We should schedule a call with the customer."_s;
    // Seven tools shrink to three actions. The mail rule removes send_email and the write rule
    // removes delete_issue; on linear the issue beats the page, leaving four servers for three
    // places.
    const QList<Capability> tools {
        tool(u"slack"_s, u"post_message"_s),
        tool(u"linear"_s, u"create_page"_s),
        tool(u"linear"_s, u"create_issue"_s),
        tool(u"gmail"_s, u"send_email"_s),
        tool(u"calendar"_s, u"create_event"_s),
        tool(u"crm"_s, u"create_deal"_s),
        tool(u"jira"_s, u"delete_issue"_s),
    };
    const QList<Action> planned = AnswerActionPlanner::plan(answer, tools);
    QStringList ids;
    for (const Action &action : planned)
        ids << action.id;
    // Score 4 for issue, event and deal; ties by server id. Slack (2) and the page (1) fall off.
    EXPECT_EQ(ids, (QStringList { u"calendar:create_event"_s, u"crm:create_deal"_s, u"linear:create_issue"_s }));
    EXPECT_EQ(planned[0].title, u"Create event in CALENDAR"_s);
    EXPECT_EQ(planned[0].rationale, u"This answer proposes meeting again — CALENDAR can schedule it."_s);
    EXPECT_EQ(planned[2].title, u"Create 2 issues in LINEAR"_s);
    // Two checkbox lines make the action per item, and the same count appears in the title as "2
    // issues".
    EXPECT_TRUE(planned[2].isPerItem);
    EXPECT_EQ(planned[2].rationale, u"This answer lists work with owners or dates — LINEAR can take it as issues."_s);
    EXPECT_EQ(planned[1].rationale, u"Sends the answer to CRM via create_deal."_s);

    // Equal scores on one server: the tool name that sorts first.
    const QList<Action> same = AnswerActionPlanner::plan(
        answerOf(200), { tool(u"notion"_s, u"create_page"_s), tool(u"notion"_s, u"add_page"_s) });
    ASSERT_EQ(same.size(), 1);
    EXPECT_EQ(same[0].toolName, u"add_page"_s);
}

TEST(AnswerActionPlannerPlan, oneItemIsASingleActionAndDestinationsNameTheTarget)
{
    // With a single checkbox line the title returns to the singular and isPerItem is false, so the
    // per-item form starts at two items.
    const QString one = answerOf(130) + u"\n- [ ] Draft the plan — owner: Sam"_s;
    const QList<Action> single = AnswerActionPlanner::plan(one, { tool(u"linear"_s, u"create_issue"_s) });
    ASSERT_EQ(single.size(), 1);
    EXPECT_FALSE(single[0].isPerItem);
    EXPECT_EQ(single[0].title, u"Create issue in LINEAR"_s);

    // Built by hand because the tool helper would capitalise the server name. The destination
    // "Wiki" moves into the title and the server follows "via", while the id keeps the raw server
    // id and tool name.
    const QList<Action> wiki = AnswerActionPlanner::plan(
        answerOf(200), { { u"notion"_s, u"Notion"_s, u"wiki_create_page"_s, QString(), { u"title"_s }, {}, {} } });
    ASSERT_EQ(wiki.size(), 1);
    EXPECT_EQ(wiki[0].title, u"Create Wiki page via Notion"_s);
    EXPECT_EQ(wiki[0].id, u"notion:wiki_create_page"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
