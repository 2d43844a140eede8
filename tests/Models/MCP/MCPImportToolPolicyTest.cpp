/*
 * Checks which MCP tools may be offered for one-click import. The policy splits a tool's name into
 * lower-case tokens and wants a sign of reading and none of writing; the description and the
 * annotation hints can then still reject the tool. filter() applies the same decision to a list.
 */
#include "Models/MCP/MCPImportToolPolicy.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Leaves the annotation hints at their defaults, so that name and description alone decide unless
// a test sets a hint.
MCPTool tool(const QString &name, std::optional<QString> description = std::nullopt)
{
    MCPTool t;
    t.name = name;
    t.description = std::move(description);
    return t;
}

TEST(MCPImportToolPolicy, onlyToolsWhoseNameSaysTheyReadAndNothingSaysTheyWriteAreSafe)
{
    struct Case
    {
        const char16_t *name;
        const char16_t *description;
        bool safe;
    };
    // The default is refusal: a name with no reading word, such as meetings, or with no token at
    // all, such as "__--", is not accepted. The same name fetch passes or fails by its
    // description, since "updates" in the text rejects it while "Runs a report." does not.
    const Case cases[] = {
        { u"search_pages", nullptr, true },
        { u"notes-fetch", nullptr, true },
        { u"query-database", nullptr, true },
        { u"listIssues", nullptr, true },
        { u"createPage", nullptr, false },
        { u"update_issue", nullptr, false },
        { u"send_message", nullptr, false },
        { u"delete_page", nullptr, false },
        { u"purge_cache", nullptr, false },
        // "run" passes only as the first word of a report run.
        { u"run_report", nullptr, true },
        { u"runReport", nullptr, true },
        { u"run_query", nullptr, false },
        { u"run_sql", nullptr, false },
        { u"get_run_status", nullptr, false },
        { u"report_run", nullptr, false },
        { u"run_report_log", nullptr, false },
        // A noun that is also a verb needs a reading word before it.
        { u"get_comment", nullptr, true },
        { u"comment_list", nullptr, false },
        { u"file_search", nullptr, false },
        { u"list_files", nullptr, true },
        { u"get_comments", nullptr, true },
        { u"meetings", nullptr, false },
        { u"transcript", nullptr, false },
        { u"fetch", u"Fetches a page and updates its title.", false },
        { u"fetch", u"Runs a report.", true },
        { u"search", u"Search, archive or delete threads.", false },
        { u"", nullptr, false },
        { u"__--", nullptr, false },
        { u"getPDFText", nullptr, true },
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf16(c.name);
        SCOPED_TRACE(name.toStdString());
        // A null description becomes nullopt, which keeps a tool without a description apart from
        // one with an empty text.
        EXPECT_EQ(MCPImportToolPolicy::isSafeForImport(tool(
                      name, c.description ? std::optional<QString>(QString::fromUtf16(c.description)) : std::nullopt)),
            c.safe);
    }
}

TEST(MCPImportToolPolicy, annotationHintsRejectButNeverAcceptOnTheirOwn)
{
    MCPTool reader = tool(u"search_pages"_s);
    reader.readOnlyHint = false;
    EXPECT_FALSE(MCPImportToolPolicy::isSafeForImport(reader));
    reader.readOnlyHint = true;
    reader.destructiveHint = true;
    // The destructive hint rejects even beside a read-only hint that speaks for the tool.
    EXPECT_FALSE(MCPImportToolPolicy::isSafeForImport(reader));
    reader.destructiveHint = false;
    EXPECT_TRUE(MCPImportToolPolicy::isSafeForImport(reader));
    MCPTool writer = tool(u"create_page"_s);
    writer.readOnlyHint = true;
    // A server's claim to be read-only cannot outweigh a writing word in the name.
    EXPECT_FALSE(MCPImportToolPolicy::isSafeForImport(writer));
}

TEST(MCPImportToolPolicy, tokensSplitCamelCaseAndKeepNonAsciiLettersAndMarks)
{
    // A split falls where a capital follows a small letter or a digit. A run of capitals is not
    // divided, so PDFText stays one token.
    EXPECT_EQ(MCPImportToolPolicy::tokens(u"getPDFText"_s), QStringList({ u"get"_s, u"pdftext"_s }));
    // The combining accent must stay with its letter; treated as punctuation, it would cut the
    // word. The last token keeps its two code points and is not composed into one.
    EXPECT_EQ(MCPImportToolPolicy::tokens(u"Suche_Straße.café/e\u0301"_s),
        QStringList({ u"suche"_s, u"straße"_s, u"café"_s, u"e\u0301"_s }));
    // A letter outside the basic plane stays whole inside its token.
    EXPECT_EQ(MCPImportToolPolicy::tokens(u"a1B 𝐀x"_s), QStringList({ u"a1"_s, u"b"_s, u"𝐀x"_s }));
}

TEST(MCPImportToolPolicy, filterKeepsTheSafeToolsInOrder)
{
    EXPECT_TRUE(MCPImportToolPolicy::filter({}).isEmpty());
    const QList<MCPTool> kept = MCPImportToolPolicy::filter(
        { tool(u"list_files"_s), tool(u"create_page"_s), tool(u"search"_s), tool(u"delete_page"_s) });
    // A fatal check, because at(1) below needs two elements.
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).name, u"list_files"_s);
    EXPECT_EQ(kept.at(1).name, u"search"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
