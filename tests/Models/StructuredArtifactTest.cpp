/*
 * Checks how free-form model replies become typed artifacts, and how the tagged wrapper around
 * those artifacts compares. fromModelReply cuts the JSON object out of the surrounding prose and
 * decodes it, giving an empty optional on failure instead of throwing.
 */
#include "Models/StructuredArtifact.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(StructuredArtifact, modelRepliesAreReadFromFirstOpenToLastCloseBrace)
{
    struct Case
    {
        const char *name;
        QString reply;
        bool decodes;
    };
    // The cut runs from the first open brace to the last close brace with no matching of pairs.
    // With two objects it therefore includes the word between them and fails to parse. In "close
    // before open" the last close brace is at index 0, ahead of the open one, so there is nothing
    // to cut.
    const Case cases[] = {
        { "bare object", uR"({"items":[]})"_s, true },
        { "prose around", u"Here you go: {\"items\":[{\"task\":\"Ship\"}]} Hope it helps — ✅"_s, true },
        { "code fence", u"```json\n{\"items\":[]}\n```"_s, true },
        { "two objects span one invalid text", uR"({"items":[]} and {"items":[]})"_s, false },
        { "no brace", u"No action items were assigned."_s, false },
        { "close before open", u"} then {\"items\":[]"_s, false },
        { "truncated reply", uR"({"items":[{"task":"Ship")"_s, false },
        { "wrong type inside", uR"({"items":[{"task":"Ship","tracked":"yes"}]})"_s, false },
        { "missing required key", uR"({"dacis":[]})"_s, false },
        { "empty reply", QString(), false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(TasksArtifact::fromModelReply(c.reply).has_value(), c.decodes) << c.name;

    const auto tasks = TasksArtifact::fromModelReply(u"Sure!\n{\"items\":[{\"task\":\"Ship\"}]}\nDone."_s);
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->items, QList<TasksArtifact::Item> { { .task = u"Ship"_s } });
}

TEST(StructuredArtifact, summaryRepliesKeepNonAsciiTextAndRejectTheOtherSchema)
{
    const auto summary = SummaryArtifact::fromModelReply(u"Итог: {\"tldr\":[\"Запуск в мае 🚀\"]}"_s);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->tldr, QStringList { u"Запуск в мае 🚀"_s });
    // The two schemas are told apart by their required keys, tldr here and items for tasks, so a
    // reply of one kind cannot decode as the other.
    EXPECT_FALSE(SummaryArtifact::fromModelReply(uR"({"items":[]})"_s)) << "a tasks reply is no summary";
    EXPECT_FALSE(SummaryArtifact::fromModelReply(uR"({"tldr":"just one"})"_s));
}

TEST(StructuredArtifact, equalityNeedsTheSameCaseAndEqualPayloads)
{
    const auto tasks = StructuredArtifact::tasks(TasksArtifact {});
    const auto summary = StructuredArtifact::summary(SummaryArtifact {});
    EXPECT_EQ(tasks.kind(), StructuredArtifact::Case::tasks);
    // The accessor for the held case yields a value and the one for the other case is empty, so
    // callers can test the accessor instead of the kind.
    ASSERT_TRUE(tasks.tasksArtifact());
    EXPECT_FALSE(tasks.summaryArtifact());
    EXPECT_NE(tasks, summary);
    EXPECT_EQ(tasks, StructuredArtifact::tasks(TasksArtifact {}));
    EXPECT_NE(tasks, StructuredArtifact::tasks(TasksArtifact { .slackSummary = u"x"_s }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
