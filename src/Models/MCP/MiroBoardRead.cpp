/*
 * Decides which single Miro board may be read and builds the tool calls for it. boardURL() is the
 * one gate for links: bindings, prompt text and search results all pass through it. plan() takes
 * the board bound in the context, whereas searchPlan() asks the search tool for candidates and
 * uniqueSearchURL() accepts its answer only when it leaves no doubt. Both planners return a
 * refused plan with a reason instead of failing, and both validate the arguments against the
 * tool's schema last. The code keeps no state beyond constants and compiled patterns.
 */
#include "MiroBoardRead.h"

#include "MCPImportToolPolicy.h"
#include "Platform/Text/IcuRegex.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MiroBoardRead {

namespace {

constexpr qsizetype longestLink = 2048;
constexpr qsizetype queryCharacters = 320;
// uniqueSearchURL() needs exactly one hit, so a few results are enough to show ambiguity; a limit
// of 1 would hide a second match.
constexpr qint64 searchLimit = 3;

const QString inputPath = u"input"_s;
const QString noBoardReason = u"Choose a board in Connected Apps, or include its link in the prompt."_s;
const QStringList hosts { u"miro.com"_s, u"www.miro.com"_s };
const QStringList boardLinkKeys { u"url"_s, u"board_url"_s, u"boardUrl"_s };
const QStringList searchLimitKeys { u"limit"_s, u"max_results"_s, u"maxResults"_s, u"page_size"_s, u"pageSize"_s };
const QStringList collectionKeys { u"boards"_s, u"results"_s, u"data"_s };
const QStringList pagingKeys { u"next_cursor"_s, u"nextCursor"_s, u"cursor"_s, u"next"_s };
const QStringList moreFlags { u"has_more"_s, u"hasMore"_s };
const QStringList totalKeys { u"total"_s, u"total_count"_s, u"totalCount"_s };
const QStringList itemLinkKeys { u"url"_s, u"board_url"_s, u"boardUrl"_s, u"viewLink"_s };

std::optional<MCPValue> schemaProperties(const MCPValue &schema)
{
    std::optional<MCPValue> properties = schema.member(u"properties"_s);
    if (!properties || !properties->isObject())
        return std::nullopt;
    return properties;
}

// The order of the keys is the preference, and a key counts as soon as the schema lists it,
// whatever its type.
std::optional<QString> firstDeclared(const QStringList &keys, const MCPValue &properties)
{
    for (const QString &key : keys)
        if (properties.member(key))
            return key;
    return std::nullopt;
}

// The same board link for every text, or none.
std::optional<QUrl> oneBoard(const QStringList &texts)
{
    // Stays unset for an empty list, so no texts means no board. URLs are compared whole: the same
    // path with and without a final slash counts as two links and gives none.
    std::optional<QUrl> board;
    for (const QString &text : texts) {
        const std::optional<QUrl> url = boardURL(text);
        if (!url || (board && *board != *url))
            return std::nullopt;
        board = url;
    }
    return board;
}

bool isNullOrEmptyText(const MCPValue &value)
{
    // toString() is none for a number, array or object, and none differs from the empty QString,
    // so such values count as filled.
    return value.isNull() || value.toString() == QString();
}

} // namespace

std::optional<QUrl> boardURL(const QString &text)
{
    static const std::optional<text::IcuRegex> boardPath
        = text::IcuRegex::compile(u"^/app/board/[A-Za-z0-9_=-]{1,128}/?$"_s);
    // Trimming comes before the length check, so surrounding whitespace does not use up the limit.
    const QString link = text::trimmed(text);
    if (text::characterCount(link) > longestLink)
        return std::nullopt;
    const QUrl url(link, QUrl::StrictMode);
    // Hosts are compared whole, so a longer name that merely contains a listed one is refused, as
    // is any other subdomain.
    if (!url.isValid() || url.scheme().toLower() != u"https"_s || !hosts.contains(url.host().toLower()))
        return std::nullopt;
    // QUrl gives port -1 when the link names none.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || (url.port() != -1 && url.port() != 443))
        return std::nullopt;
    // The path is matched in its encoded form, so a percent escape stays visible and fails the
    // pattern, which has no percent sign. If the pattern did not compile, every link is refused.
    if (!boardPath || !boardPath->matchesWhole(url.path(QUrl::FullyEncoded)))
        return std::nullopt;
    return url;
}

std::optional<QUrl> selectedURL(const std::optional<ConnectorReadContext> &context)
{
    if (!context)
        return std::nullopt;
    // Collects every binding present rather than the first, so that oneBoard() can notice when two
    // of them disagree.
    QStringList bound;
    for (const QString &key : boardLinkKeys)
        if (const auto value = context->bindings.constFind(key); value != context->bindings.cend())
            bound.append(*value);
    return oneBoard(bound);
}

QList<QUrl> promptURLs(const QString &text)
{
    static const std::optional<text::IcuRegex> webLink
        = text::IcuRegex::compile(u"\\bhttps?://[^\\s<>\"'\u201C\u201D\u2018\u2019]+"_s, true);
    QList<QUrl> links;
    if (!webLink)
        return links;
    for (const text::IcuRegex::Match &match : webLink->matches(text)) {
        QStringView found = QStringView(text).sliced(match.start, match.end - match.start);
        // Sentence punctuation after a link is not part of it.
        while (!found.isEmpty() && QStringView(u".,;:!?)]}").contains(found.back()))
            found.chop(1);
        if (const std::optional<QUrl> url = boardURL(found.toString()); url && !links.contains(*url))
            links.append(*url);
    }
    // Sorting makes the result independent of where the links stand in the prompt.
    std::sort(links.begin(), links.end(), [](const QUrl &a, const QUrl &b) { return a.toString() < b.toString(); });
    return links;
}

QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

ConnectorReadPlan plan(const MCPTool &tool, const ConnectorReadContext &context)
{
    if (tool.name != readerTool)
        return ConnectorReadPlan::refused(tool, u"This Miro tool does not provide supported board content."_s);
    const MCPValue schema = ConnectorReadAdapter::inputSchema(tool);
    const std::optional<MCPValue> properties = schemaProperties(schema);
    if (!MCPImportToolPolicy::isSafeForImport(tool) || !properties)
        return ConnectorReadPlan::refused(tool, u"A supported read-only Miro board tool is required."_s);
    const std::optional<QUrl> board = selectedURL(context);
    if (!board)
        return ConnectorReadPlan::refused(tool, noBoardReason);
    const std::optional<QString> key = firstDeclared(boardLinkKeys, *properties);
    if (!key)
        return ConnectorReadPlan::refused(
            tool, u"The current Miro reader does not accept a supported board link input."_s);
    // Just the first declared link key is filled, even when the schema lists several spellings.
    MCPValue arguments = MCPValue::object();
    arguments.insert(*key, MCPValue(board->toString(QUrl::FullyEncoded)));
    if (std::optional<QString> problem = ConnectorReadAdapter::validate(arguments, schema, inputPath))
        return ConnectorReadPlan::refused(tool, *problem);
    return ConnectorReadPlan { tool, arguments, u"Board selected; its contents will be checked when a prompt runs."_s,
        std::nullopt, board };
}

ConnectorReadPlan searchPlan(const MCPTool &tool, const QString &query)
{
    const MCPValue schema = ConnectorReadAdapter::inputSchema(tool);
    const std::optional<MCPValue> properties = schemaProperties(schema);
    if (tool.name != searchTool || !MCPImportToolPolicy::isSafeForImport(tool) || !properties)
        return ConnectorReadPlan::refused(tool, noBoardReason);
    const std::optional<QString> queryKey = firstDeclared(ConnectorReadAdapter::queryKeys(), *properties);
    // The query is trimmed before it is cut, so leading whitespace takes no room and a blank query
    // ends up empty and is refused.
    const QString searched = text::prefixCharacters(text::trimmed(query), queryCharacters);
    if (!queryKey || searched.isEmpty())
        return ConnectorReadPlan::refused(tool, noBoardReason);
    MCPValue arguments = MCPValue::object();
    arguments.insert(*queryKey, MCPValue(searched));
    // Every declared limit key is set, not only the first. The type must be the plain string
    // "integer"; a list such as ["integer", "null"] has no toString() and leaves that key out.
    for (const QString &key : searchLimitKeys) {
        const std::optional<MCPValue> property = properties->member(key);
        const std::optional<MCPValue> type = property ? property->member(u"type"_s) : std::nullopt;
        if (type && type->toString() == u"integer"_s)
            arguments.insert(key, MCPValue(searchLimit));
    }
    if (std::optional<QString> problem = ConnectorReadAdapter::validate(arguments, schema, inputPath))
        return ConnectorReadPlan::refused(tool, *problem);
    // The last field stays empty because no board is known yet; plan() puts its board there.
    return ConnectorReadPlan { tool, arguments, u"Find a board before reading its contents."_s, std::nullopt,
        std::nullopt };
}

std::optional<QUrl> uniqueSearchURL(const QString &text)
{
    const std::optional<MCPValue> result = MCPValue::parse(text.toUtf8());
    if (!result || !result->isObject())
        return std::nullopt;
    // Any cursor that is filled means a further page, which could hold a second board.
    for (const QString &key : pagingKeys)
        if (const std::optional<MCPValue> paging = result->member(key); paging && !isNullOrEmptyText(*paging))
            return std::nullopt;
    // Only a literal false passes. A null or the text "false" has no toBool(), and none differs
    // from false, so the result is refused.
    for (const QString &key : moreFlags)
        if (const std::optional<MCPValue> more = result->member(key); more && more->toBool() != false)
            return std::nullopt;
    // Both 1 and 1.0 pass, as toNumber() covers integers; a total of 2 beside a single listed item
    // is refused.
    for (const QString &key : totalKeys)
        if (const std::optional<MCPValue> total = result->member(key); total && total->toNumber() != 1.0)
            return std::nullopt;
    if (const std::optional<MCPValue> links = result->member(u"links"_s)) {
        if (!links->isObject())
            return std::nullopt;
        const QStringList keys = links->keys();
        if (std::any_of(keys.cbegin(), keys.cend(), [](const QString &key) { return key != u"next"_s; }))
            return std::nullopt;
        if (const std::optional<MCPValue> next = links->member(u"next"_s); next && !isNullOrEmptyText(*next))
            return std::nullopt;
    }
    static const QStringList allowedKeys
        = collectionKeys + pagingKeys + moreFlags + totalKeys + QStringList { u"links"_s };
    // An unknown top-level key refuses the whole result, since it might signal more data. So
    // {"data": [{"url": link}], "total": 1} can yield its board, but adding "offset": 0 gives
    // none.
    for (const QString &key : result->keys())
        if (!allowedKeys.contains(key))
            return std::nullopt;
    std::optional<MCPValue> collection;
    for (const QString &key : collectionKeys) {
        if (const std::optional<MCPValue> found = result->member(key)) {
            // Two collections at once are ambiguous, even if one of them is empty.
            if (collection)
                return std::nullopt;
            collection = found;
        }
    }
    if (!collection || !collection->isArray() || collection->size() != 1 || !collection->at(0)->isObject())
        return std::nullopt;
    const MCPValue item = *collection->at(0);
    QStringList links;
    // Other keys of the item are ignored, but each link key present must hold text, and oneBoard()
    // requires all of them to agree.
    for (const QString &key : itemLinkKeys) {
        if (const std::optional<MCPValue> link = item.member(key)) {
            if (!link->isString())
                return std::nullopt;
            links.append(*link->toString());
        }
    }
    return oneBoard(links);
}

} // namespace velmora::MiroBoardRead
