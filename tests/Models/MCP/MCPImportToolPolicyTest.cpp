#include "Models/MCP/MCPImportToolPolicy.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

MCPTool tool(const QString &name, std::optional<QString> description = std::nullopt)
{
    MCPTool tool;
    tool.name = name;
    tool.description = std::move(description);
    return tool;
}

} // namespace

TEST(MCPImportToolPolicy, onlyToolsWhoseNameReadsAndNothingSaysTheyChangeAnything)
{
    struct Case
    {
        QString name;
        std::optional<QString> description;
        bool safe;
    };
    const QList<Case> cases {
        { u"search_pages"_s, std::nullopt, true },
        { u"notes-fetch"_s, std::nullopt, true },
        { u"query-database"_s, std::nullopt, true },
        { u"listIssues"_s, std::nullopt, true },
        { u"createPage"_s, std::nullopt, false },
        { u"update_issue"_s, std::nullopt, false },
        { u"send_message"_s, std::nullopt, false },
        { u"delete_page"_s, std::nullopt, false },
        { u"purge_cache"_s, std::nullopt, false },
        { u"run_report"_s, std::nullopt, true },
        { u"runReport"_s, std::nullopt, true },
        { u"run_query"_s, std::nullopt, false },
        { u"get_run_status"_s, std::nullopt, false },
        { u"report_run"_s, std::nullopt, false },
        { u"get_comment"_s, std::nullopt, true },
        { u"comment_list"_s, std::nullopt, false },
        { u"file_search"_s, std::nullopt, false },
        { u"list_files"_s, std::nullopt, true },
        { u"run_report_log"_s, std::nullopt, false },
        { u"meetings"_s, std::nullopt, false },
        { u"fetch"_s, u"Fetches a page and updates its status."_s, false },
        { u"fetch"_s, u"Runs a report."_s, true },
        { u"search"_s, u"Can also delete old pages."_s, false },
        { u"getPDFText"_s, std::nullopt, true },
        { u"--"_s, std::nullopt, false },
        { QString(), std::nullopt, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(MCPImportToolPolicy::isSafeForImport(tool(c.name, c.description)), c.safe)
            << c.name.toStdString() << " / " << c.description.value_or(QString()).toStdString();

    EXPECT_TRUE(MCPImportToolPolicy::filter({}).isEmpty());
    const QList<MCPTool> kept
        = MCPImportToolPolicy::filter({ tool(u"get_page"_s), tool(u"create_page"_s), tool(u"search"_s) });
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].name, u"get_page"_s);
    EXPECT_EQ(kept[1].name, u"search"_s);
}
