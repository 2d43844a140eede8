/*
 * Follows an export to Notion through its three steps: pickCreateTool chooses among the listed
 * tools, arguments fits a title and content to that tool's schema, and markdown builds the page
 * text. The first two give an empty result when nothing fits, so a caller has to check before
 * going on.
 */
#include "Models/MCP/NotionExport.h"
#include "Models/AIExchange.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

MCPTool tool(const QString &name, const char *schema = R"({"type":"object"})")
{
    return MCPTool { .name = name, .inputSchema = QJsonDocument::fromJson(schema).object() };
}

AIExchange exchange(const QString &prompt, const QString &answer)
{
    AIExchange e;
    e.prompt = prompt;
    e.answer = answer;
    return e;
}

TEST(NotionExport, theCreatePageToolIsPickedByPreferredNameThenByItsName)
{
    // The preferred name wins although create-page is listed first.
    EXPECT_EQ(NotionExport::pickCreateTool({ tool(u"create-page"_s), tool(u"notion-create-pages"_s) })->name,
        u"notion-create-pages"_s);
    // Without a preferred name, a name that holds both create and page is enough, whatever its
    // case or suffix. create-database below lacks page and is not taken.
    EXPECT_EQ(NotionExport::pickCreateTool({ tool(u"search"_s), tool(u"CreatePageV2"_s) })->name, u"CreatePageV2"_s);
    EXPECT_FALSE(NotionExport::pickCreateTool({ tool(u"notion-search"_s), tool(u"create-database"_s) }));
}

TEST(NotionExport, argumentsFollowTheToolsSchema)
{
    // The schema offers both shapes at once. pages must win, and the size check of 1 shows that
    // title and content are not sent a second time at the top level.
    const auto pages = NotionExport::arguments(u"T"_s, u"C"_s,
        tool(u"x"_s, R"({"properties":{"pages":{"type":"array"},"title":{"type":"string"},"content":{}}})"));
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->value(u"pages"_s)[0][u"properties"_s][u"title"_s].toString(), u"T"_s);
    EXPECT_EQ(pages->value(u"pages"_s)[0][u"content"_s].toString(), u"C"_s);
    EXPECT_EQ(pages->size(), 1);

    EXPECT_EQ(NotionExport::arguments(u"T"_s, u"C"_s,
                  tool(u"x"_s, R"({"properties":{"title":{"type":"string"},"markdown":{"type":"string"}}})")),
        (QJsonObject { { u"title"_s, u"T"_s }, { u"markdown"_s, u"C"_s } }));
    EXPECT_EQ(NotionExport::arguments(u"T"_s, u"C"_s,
                  tool(u"x"_s, R"({"properties":{"name":{"type":"string"},"body":{"type":"string"}}})")),
        (QJsonObject { { u"name"_s, u"T"_s }, { u"body"_s, u"C"_s } }));
    EXPECT_FALSE(NotionExport::arguments(u"T"_s, u"C"_s, tool(u"x"_s, R"({"properties":{"name":{"type":"string"}}})")))
        << "a title alone would save an empty page";
    // A number property cannot hold the title or the text, so there is nothing to send.
    EXPECT_FALSE(NotionExport::arguments(u"T"_s, u"C"_s, tool(u"x"_s, R"({"properties":{"n":{"type":"number"}}})")));
}

TEST(NotionExport, thePageTextHoldsEarlierExchangesPromptAnswerAndBlindSpots)
{
    const QDateTime date(QDate(2026, 12, 14), QTime(10, 0), Qt::LocalTime);
    // Texts are trimmed and a blank prompt loses its heading, so the first earlier exchange starts
    // at its answer. Earlier exchanges come before the current one. The entries of the last list
    // are not trimmed: " Risk" keeps its space and gives two after the dash.
    EXPECT_EQ(NotionExport::markdown(u"Plan"_s, date, u" Next? "_s, u" Do it. "_s, { u"Pricing"_s, u" Risk"_s },
                  { exchange(u"  "_s, u" first "_s), exchange(u"Earlier?"_s, u"second"_s) }),
        u"# Plan\n\n_Brindove assistant export · 14 December 2026_\n\n"
        u"## Answer\n\nfirst\n\n"
        u"## Prompt\n\nEarlier?\n\n## Answer\n\nsecond\n\n"
        u"## Prompt\n\nNext?\n\n"
        u"## Assistant answer\n\nDo it.\n\n"
        u"## Ridav uzivu\n\n- Pricing\n-  Risk\n"_s);
    // This exact sentence stands in for a missing prompt, so no Prompt section is written. The
    // answer heading stays even for an empty answer, while an empty last list leaves no heading.
    EXPECT_EQ(NotionExport::markdown(u"P"_s, date, u"Prompt unavailable for this older saved answer."_s, u""_s, {}, {}),
        u"# P\n\n_Brindove assistant export · 14 December 2026_\n\n## Assistant answer\n\n\n\n"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
