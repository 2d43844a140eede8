/*
 * Checks the tasks artifact, which holds decisions with their roles, action items and a summary
 * for Slack. The first tests take literal JSON through fromJson and toJson, and the Markdown tests
 * build artifacts directly and compare the rendered text exactly. Absent, empty and false are
 * three different things in the data, and the rendering treats them differently as well.
 */
#include "Models/TasksArtifact.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QJsonValue parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

TasksArtifact decoded(const char *text)
{
    return TasksArtifact::fromJson(parsed(text));
}

TEST(TasksArtifact, decodesEveryFieldFromTheModelsSchema)
{
    // The empty approver, the empty informed list and the false tracked value are the cases that a
    // careless truth test would turn into absent.
    const TasksArtifact artifact = decoded(R"({
        "dacis": [{"decision": "Adopt the tracker", "driver": "Ana", "approver": "",
                   "contributors": ["Ben", "Cy"], "informed": []}],
        "items": [{"task": "Write the plan", "owner": "Ben", "due": "Friday", "doneCheck": "Given…",
                   "dependency": "budget", "sourceRef": "00:12:03", "tracked": false, "priority": "high"}],
        "slackSummary": "We agreed."
    })");
    ASSERT_TRUE(artifact.dacis);
    // The size checks must come before front(), which is undefined on an empty list.
    ASSERT_EQ(artifact.dacis->size(), 1);
    const auto &daci = artifact.dacis->front();
    EXPECT_EQ(daci.decision, u"Adopt the tracker"_s);
    EXPECT_EQ(daci.approver, QString()) << "an empty text stays a present, empty text";
    EXPECT_EQ(daci.contributors, (QStringList { u"Ben"_s, u"Cy"_s }));
    EXPECT_EQ(daci.informed, QStringList()) << "an empty array stays a present, empty list";
    ASSERT_EQ(artifact.items.size(), 1);
    EXPECT_EQ(artifact.items.front().sourceRef, u"00:12:03"_s);
    EXPECT_EQ(artifact.items.front().tracked, false) << "false is a present value, not absent";
    EXPECT_EQ(artifact.slackSummary, u"We agreed."_s);

    // The unknown "priority" key is lost on the way back out.
    const QJsonObject item = artifact.toJson().value(u"items"_s).toArray().at(0).toObject();
    EXPECT_FALSE(item.contains(u"priority"_s));
    // A tracked value of false is written out, not skipped as a default; otherwise it would read
    // back as absent and the round trip below would fail.
    EXPECT_EQ(item.value(u"tracked"_s), QJsonValue(false));
    EXPECT_EQ(TasksArtifact::fromJson(artifact.toJson()), artifact);
}

TEST(TasksArtifact, missingAndNullOptionalsAreAbsentAndNeverWritten)
{
    // Of the three top-level keys only items is required. A null is read as absent, and writing
    // gives the bare form again, so nulls do not survive a load and save.
    for (const char *text : { R"({"items": []})", R"({"items": [], "dacis": null, "slackSummary": null})" }) {
        const TasksArtifact artifact = decoded(text);
        EXPECT_FALSE(artifact.dacis) << text;
        EXPECT_TRUE(artifact.items.isEmpty()) << text;
        EXPECT_FALSE(artifact.slackSummary) << text;
        EXPECT_EQ(artifact.toJson(), parsed(R"({"items": []})").toObject()) << text;
    }
    // An item is encoded the same way on its own: with only the task set, only the task key
    // appears.
    const TasksArtifact::Item onlyTask { .task = u"Ship"_s };
    EXPECT_EQ(onlyTask.toJson(), parsed(R"({"task": "Ship"})").toObject());
}

TEST(TasksArtifact, anyViolationAtAnyDepthRejectsTheWholeArtifact)
{
    struct Case
    {
        const char *name;
        const char *json;
    };
    // Types are not converted: the number 1 is not accepted for tracked, nor a single name for the
    // list of contributors. One bad entry fails the whole artifact even when the entry before it
    // is valid, so callers never get a partial list. The last row wraps an otherwise valid object
    // in an array, which is refused too.
    const Case cases[] = {
        { "no items", R"({"dacis": []})" },
        { "null items", R"({"items": null})" },
        { "items not an array", R"({"items": "none"})" },
        { "tracked as a string", R"({"items": [{"task": "a", "tracked": "true"}]})" },
        { "tracked as a number", R"({"items": [{"task": "a", "tracked": 1}]})" },
        { "item without a task", R"({"items": [{"task": "a"}, {"owner": "Ben"}]})" },
        { "owner as a number", R"({"items": [{"task": "a", "owner": 3}]})" },
        { "daci without a decision", R"({"items": [], "dacis": [{"driver": "Ana"}]})" },
        { "contributors as a string", R"({"items": [], "dacis": [{"decision": "d", "contributors": "Ben"}]})" },
        { "a number among contributors", R"({"items": [], "dacis": [{"decision": "d", "contributors": ["Ben", 2]}]})" },
        { "slack summary as an array", R"({"items": [], "slackSummary": ["a"]})" },
        { "top level an array", R"([{"items": []}])" },
    };
    for (const Case &c : cases)
        EXPECT_THROW(decoded(c.json), DecodingError) << c.name;
}

TEST(TasksArtifact, equalityIsOrderSensitiveAndTellsAbsentFromEmpty)
{
    const TasksArtifact::Item a { .task = u"a"_s };
    const TasksArtifact::Item b { .task = u"b"_s };
    // Both artifacts hold the same two items, so only their order can make them differ.
    EXPECT_NE((TasksArtifact { .items = { a, b } }), (TasksArtifact { .items = { b, a } }));
    EXPECT_NE((TasksArtifact { .dacis = QList<TasksArtifact::Daci> {} }), TasksArtifact {});
    // Untracked and not stated are different values, although both render without a mark.
    EXPECT_NE((TasksArtifact::Item { .task = u"a"_s, .tracked = false }), a);
}

// Markdown

TEST(TasksArtifactMarkdown, rendersTheWorkedExample)
{
    // Approver, informed and due are left unset. The two absent roles must leave no line behind,
    // while the absent due must show up as a [DUE?] placeholder for the reader to fill in.
    const TasksArtifact artifact {
        .dacis = QList<TasksArtifact::Daci> { { .decision = u"Adopt the new tracker"_s,
            .driver = u"Ana"_s,
            .contributors = QStringList { u"Ben"_s, u"Cy"_s } } },
        .items = { { .task = u"Write the migration plan"_s,
            .owner = u"Ben"_s,
            .doneCheck = u"Given the plan, when reviewed, then approved"_s } },
    };
    EXPECT_EQ(artifact.markdown(),
        u"## Decisions (DACI)\n"
        "- **Adopt the new tracker**\n"
        "  - Driver: Ana\n"
        "  - Contributors: Ben, Cy\n"
        "\n"
        "## Action items\n"
        "- **Write the migration plan** — Ben · [DUE?]\n"
        "  - Done when: Given the plan, when reviewed, then approved"_s);
}

TEST(TasksArtifactMarkdown, emptyArtifactIsTwoLinesAndEmptyDacisAddNothing)
{
    // Unlike the decisions, the action items section is written even when empty, with None as its
    // only entry, so a reader can tell that there were no tasks.
    const QString expected = u"## Action items\n- None"_s;
    EXPECT_EQ(TasksArtifact {}.markdown(), expected);
    EXPECT_EQ((TasksArtifact { .dacis = QList<TasksArtifact::Daci> {} }).markdown(), expected);
    EXPECT_EQ((TasksArtifact { .slackSummary = QString() }).markdown(), expected) << "an empty summary adds nothing";
}

TEST(TasksArtifactMarkdown, presentButEmptyRolesStillRenderTheirLine)
{
    // Text roles and list roles behave differently when empty. The empty driver still gets its
    // line, which ends in a space after the colon, while the empty contributors list gets none.
    const TasksArtifact artifact {
        .dacis = QList<TasksArtifact::Daci> { { .decision = u"D"_s,
            .driver = QString(),
            .approver = u"Zoë"_s,
            .contributors = QStringList {},
            .informed = QStringList { u"Ана"_s } } },
    };
    EXPECT_EQ(artifact.markdown(),
        u"## Decisions (DACI)\n- **D**\n  - Driver: \n  - Approver: Zoë\n  - Informed: Ана\n"
        "\n## Action items\n- None"_s);
}

TEST(TasksArtifactMarkdown, itemLinesMarkMissingOwnersDatesAndTracking)
{
    struct Case
    {
        const char *name;
        TasksArtifact::Item item;
        QString expected;
    };
    // The placeholders stand for absent values only. An empty owner is used as it is, so the dash
    // and the dot each keep their space and two spaces meet between them. The lines below an item
    // are stricter and skip empty text, which is why the last row shows no "Done when" line
    // despite its empty doneCheck.
    const Case cases[] = {
        { "absent owner and due", { .task = u"T"_s }, u"- **T** — [OWNER?] · [DUE?]"_s },
        { "empty owner keeps both spaces", { .task = u"T"_s, .owner = QString(), .due = u"Mon"_s },
            u"- **T** —  · Mon"_s },
        { "tracked", { .task = u"T"_s, .owner = u"A"_s, .due = u"B"_s, .tracked = true },
            u"- **T** — A · B · TRACKED"_s },
        { "untracked adds no mark", { .task = u"T"_s, .owner = u"A"_s, .due = u"B"_s, .tracked = false },
            u"- **T** — A · B"_s },
        { "sub-lines in order, empty ones skipped",
            { .task = u"🚀 T"_s, .doneCheck = QString(), .dependency = u"API"_s, .sourceRef = u"00:01:02"_s },
            u"- **🚀 T** — [OWNER?] · [DUE?]\n  - Depends on: API\n  - From: 00:01:02"_s },
    };
    // With no decisions and no Slack summary set, the output is just the heading and the item, so
    // the expected text needs nothing else around it.
    for (const Case &c : cases)
        EXPECT_EQ((TasksArtifact { .items = { c.item } }).markdown(), u"## Action items\n"_s + c.expected) << c.name;
}

TEST(TasksArtifactMarkdown, slackSummaryBecomesABlockQuoteLineByLine)
{
    // The middle line ends in a carriage return and a line feed to show that the text is split at
    // the line feed alone: the carriage return stays at the end of "> Second", and each line gets
    // its own quote mark.
    const TasksArtifact artifact { .items = { { .task = u"T"_s, .owner = u"A"_s, .due = u"B"_s } },
        .slackSummary = u"First\nSecond\r\nThird"_s };
    const QString text = artifact.markdown();
    EXPECT_TRUE(text.endsWith(u"\n\n## Slack-ready summary\n> First\n> Second\r\n> Third"_s)) << qPrintable(text);
    // The summary is the last section, so a line break after it would end the whole document with
    // one.
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
}

} // namespace

} // namespace VELMORA_UNITY_ID
