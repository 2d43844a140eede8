/*
 * Checks the path from a board link to a read plan: boardURL decides which links count,
 * selectedURL and promptURLs find them in bindings and prompt text, and plan turns a chosen one
 * into tool arguments. When no board is known, searchPlan builds a query and uniqueSearchURL
 * accepts its result if it names a single board. Throughout, a doubtful input gives no board or a
 * refusal with a reason, not a guess.
 */
#include "Models/MCP/MiroBoardRead.h"

#include "ReadPlanTestSupport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The trailing = belongs to the board id, so the link check and the trimming of prompt punctuation
// must both keep it.
const QString board = u"https://miro.com/app/board/uXjVabc12=/"_s;

// Fills in the bindings alone; the rest of the context keeps its defaults.
ConnectorReadContext bound(QMap<QString, QString> bindings)
{
    ConnectorReadContext context;
    context.bindings = std::move(bindings);
    return context;
}

} // namespace

TEST(MiroBoardRead, boardLinksAreHttpsBoardPathsOnTheProvidersHost)
{
    struct Case
    {
        QString text;
        bool accepted;
    };
    // The cases come in pairs around each limit. A board id may have 128 characters but not 129.
    // The prefix up to and including "?" is 32 characters long, so 2048 - 32 filler characters
    // make a link of exactly 2048, which is accepted, and one more is refused. Surrounding spaces,
    // a query, upper case in scheme and host, www and an explicit port 443 do no harm; user info,
    // another port or a further path segment does.
    const Case cases[] = {
        { board, true },
        { u"  https://miro.com/app/board/uXjV=/?moveToWidget=345 \n"_s, true },
        { u"HTTPS://WWW.Miro.com/app/board/uXjV"_s, true },
        { u"https://miro.com:443/app/board/uXjV"_s, true },
        { u"http://miro.com/app/board/uXjV"_s, false },
        { u"https://user@miro.com/app/board/uXjV"_s, false },
        { u"https://miro.com:8443/app/board/uXjV"_s, false },
        { u"https://miro.com/app/board/"_s + QString(129, u'a'), false },
        { u"https://miro.com/app/board/"_s + QString(128, u'a'), true },
        { u"https://miro.com/app/board/uXjV/widgets"_s, false },
        { u"https://miro.com/app/board/uX.jV"_s, false },
        { u"https://evil.example/app/board/uXjV"_s, false },
        { u"https://miro.com/app/board/uXjV?"_s + QString(2049 - 32, u'q'), false },
        { u"https://miro.com/app/board/uXjV?"_s + QString(2048 - 32, u'q'), true },
    };
    for (const Case &c : cases) {
        // Cuts the trace to 80 characters, since two of the links are about 2048 long.
        SCOPED_TRACE(c.text.left(80).toStdString());
        EXPECT_EQ(MiroBoardRead::boardURL(c.text).has_value(), c.accepted);
    }
}

TEST(MiroBoardRead, aSelectionAndAPromptNameBoardsWithoutDoubt)
{
    EXPECT_EQ(MiroBoardRead::selectedURL(std::nullopt), std::nullopt);
    // Two bindings may both be present as long as they name the same board; the leading space is
    // trimmed before they are compared.
    EXPECT_EQ(
        MiroBoardRead::selectedURL(bound({ { u"url"_s, board }, { u"boardUrl"_s, u" "_s + board } })), QUrl(board));
    EXPECT_EQ(MiroBoardRead::selectedURL(
                  bound({ { u"url"_s, board }, { u"boardUrl"_s, u"https://miro.com/app/board/other"_s } })),
        std::nullopt);
    // One unusable value spoils the selection even though url is valid, because the bindings then
    // no longer agree on a board.
    EXPECT_EQ(MiroBoardRead::selectedURL(bound({ { u"url"_s, board }, { u"board_url"_s, u"nope"_s } })), std::nullopt);
    // A valid link under an unrecognised key is not picked up, so the key matters as well as the
    // value.
    EXPECT_EQ(MiroBoardRead::selectedURL(bound({ { u"other"_s, board } })), std::nullopt);

    const QString second = u"https://miro.com/app/board/aaa"_s;
    // The closing bracket and full stop after the second link are dropped, which makes both
    // mentions equal and leaves one entry.
    EXPECT_EQ(MiroBoardRead::promptURLs(u"See "_s + board + u" and again ("_s + board + u")."_s),
        QList<QUrl> { QUrl(board) });
    // The result is sorted, not in prompt order: aaa comes before uXjVabc12= although it was
    // written second. The plain http link is left out.
    EXPECT_EQ(MiroBoardRead::promptURLs(board + u", then "_s + second + u" and http://miro.com/app/board/x"_s),
        (QList<QUrl> { QUrl(second), QUrl(board) }));
    // This is the well-known SHA-256 test value for "abc", in lower-case hex.
    EXPECT_EQ(MiroBoardRead::digest(u"abc"_s), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

TEST(MiroBoardRead, readerAndSearchPlansUseTheirOwnTexts)
{
    // The schema offers two names for the link. The expected arguments hold url alone, so the plan
    // fills one accepted property and does not repeat the link in the other.
    const char *reader = R"({"type":"object","properties":{"url":{"type":"string"},"board_url":{"type":"string"}}})";
    const ConnectorReadContext chosen = bound({ { u"url"_s, board } });
    const ConnectorReadPlan accepted = MiroBoardRead::plan(readTool(u"canvas_read_as_svg"_s, reader), chosen);
    EXPECT_EQ(planOutcome(accepted), uR"({"url":"https://miro.com/app/board/uXjVabc12=/"})"_s);
    EXPECT_EQ(accepted.reason, u"Board selected; its contents will be checked when a prompt runs."_s);
    EXPECT_EQ(accepted.sourceURL, QUrl(board));
    // Goes through the general adapter to check that the id miro is routed to this planner, with
    // the source link kept.
    EXPECT_EQ(ConnectorReadAdapter::plan(u"miro"_s, readTool(u"canvas_read_as_svg"_s, reader), chosen).sourceURL,
        QUrl(board));

    struct Case
    {
        ConnectorReadPlan plan;
        const char16_t *expected;
    };
    // Each refusal changes one thing from the accepted call above, such as the tool name, the
    // schema or the bindings, so its reason text shows which check stopped it. In the first search
    // case the query is trimmed and limit becomes 3, while pageSize is left out because its schema
    // type is a string. A blank query or a schema with only term cannot be searched and falls back
    // to asking for a board.
    const Case cases[] = {
        { MiroBoardRead::plan(readTool(u"board_get"_s, reader), chosen),
            u"refused: This Miro tool does not provide supported board content." },
        { MiroBoardRead::plan(readTool(u"canvas_read_as_svg"_s, R"({"type":"object"})"), chosen),
            u"refused: A supported read-only Miro board tool is required." },
        { MiroBoardRead::plan(readTool(u"canvas_read_as_svg"_s, reader), bound({})),
            u"refused: Choose a board in Connected Apps, or include its link in the prompt." },
        { MiroBoardRead::plan(readTool(u"canvas_read_as_svg"_s, R"({"type":"object","properties":{"id":{}}})"), chosen),
            u"refused: The current Miro reader does not accept a supported board link input." },
        { MiroBoardRead::plan(
              readTool(u"canvas_read_as_svg"_s, R"({"type":"object","properties":{"url":{"type":"integer"}}})"),
              chosen),
            u"refused: The value for url does not match its current schema." },
        { MiroBoardRead::searchPlan(readTool(u"board_search_boards"_s,
                                        R"({"type":"object","properties":{"query":{"type":"string"},
                                           "limit":{"type":"integer"},"pageSize":{"type":"string"}}})"),
              u"  roadmap  "_s),
            uR"({"limit":3,"query":"roadmap"})" },
        { MiroBoardRead::searchPlan(
              readTool(u"board_search_boards"_s, R"({"type":"object","properties":{"query":{"type":"string"}}})"),
              u"   "_s),
            u"refused: Choose a board in Connected Apps, or include its link in the prompt." },
        { MiroBoardRead::searchPlan(
              readTool(u"board_search_boards"_s, R"({"type":"object","properties":{"term":{"type":"string"}}})"),
              u"roadmap"_s),
            u"refused: Choose a board in Connected Apps, or include its link in the prompt." },
    };
    for (const Case &c : cases)
        EXPECT_EQ(planOutcome(c.plan), QString::fromUtf16(c.expected));
    const ConnectorReadPlan search = MiroBoardRead::searchPlan(
        readTool(u"board_search_boards"_s, R"({"type":"object","properties":{"q":{"type":"string"}}})"),
        QString(400, u'r'));
    // A query of 400 characters is cut to 320 instead of being refused, and q is accepted as a
    // query property just as query is.
    EXPECT_EQ(search.arguments->member(u"q"_s)->toString(), QString(320, u'r'));
    EXPECT_EQ(search.reason, u"Find a board before reading its contents."_s);
    // A search plan has no source link yet, because the board is not known until the result has
    // been read.
    EXPECT_EQ(search.sourceURL, std::nullopt);
}

TEST(MiroBoardRead, aSearchResultCountsOnlyWhenItNamesExactlyOneBoard)
{
    // A fragment without its outer braces, so that each case can append further members. Both
    // links are the same, so they count as one board.
    const QString one
        = uR"("boards":[{"url":"https://miro.com/app/board/b1","viewLink":"https://miro.com/app/board/b1"}])"_s;
    struct Case
    {
        QString text;
        bool found;
    };
    // Paging members are tolerated when they say there is nothing more: a null cursor, hasMore
    // false, or a total of 1, also written as 1.0. A total of 2 or hasMore true means other boards
    // may exist. Any member outside the expected shape, such as extra, data or links.prev, rejects
    // the whole result even though the single board is readable.
    const Case cases[] = {
        { u"{"_s + one + u"}"_s, true },
        { u"{"_s + one + uR"(,"next_cursor":null,"hasMore":false,"total":1,"total_count":1.0,"links":{"next":null}})"_s,
            true },
        { u"{"_s + one + uR"(,"next_cursor":"abc"})"_s, false },
        { u"{"_s + one + uR"(,"hasMore":true})"_s, false },
        { u"{"_s + one + uR"(,"total":2})"_s, false },
        { u"{"_s + one + uR"(,"extra":1})"_s, false },
        { u"{"_s + one + uR"(,"data":[]})"_s, false },
        { u"{"_s + one + uR"(,"links":{"prev":null}})"_s, false },
        { uR"({"boards":[{"url":"https://miro.com/app/board/b1"},{"url":"https://miro.com/app/board/b2"}]})"_s, false },
        { uR"({"boards":[{"url":"https://miro.com/app/board/b1","viewLink":"https://miro.com/x"}]})"_s, false },
        { uR"({"boards":[{"name":"b1"}]})"_s, false },
        { uR"([{"url":"https://miro.com/app/board/b1"}])"_s, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<QUrl> url = MiroBoardRead::uniqueSearchURL(c.text);
        EXPECT_EQ(url.has_value(), c.found);
        if (c.found)
            EXPECT_EQ(*url, QUrl(u"https://miro.com/app/board/b1"_s));
    }
}

} // namespace VELMORA_UNITY_ID
