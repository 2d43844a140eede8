// The notes connector's page read: one page by its link or id through the server's page-fetch
// tool, under the connection the caller reviewed or one taken now.

#include "MCP/MCPConnectionManager.h"

#include "Models/MCP/NotionExport.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QStringList fetchTools { u"notion-fetch"_s, u"fetch"_s };
const QStringList pageArguments { u"url"_s, u"id"_s, u"page_id"_s, u"pageId"_s, u"query"_s };
constexpr qsizetype titleLength = 80;

// The page's title: its first non-blank line when that is a heading, without the heading marks.
std::optional<QString> markdownTitle(const QString &text)
{
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (text::isBlank(line.toString()))
            continue;
        if (!line.startsWith(u'#'))
            return std::nullopt;
        qsizetype start = 0;
        while (start < line.size() && (line[start] == u'#' || line[start] == u' '))
            ++start;
        // A line break of CR LF, or spaces after the words, are no part of the title.
        const QString title = text::trimmed(line.mid(start).toString());
        if (title.isEmpty())
            return std::nullopt;
        return text::prefixCharacters(title, titleLength);
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<MCPFetchedDocument> MCPConnectionManager::notionFetchDocument(
    TaskContext context, QString urlOrID, std::optional<MCPConnectionLease> requiredConnectionLease)
{
    const MCPAccountLease account = requiredConnectionLease ? requiredConnectionLease->account : captureAccountLease();
    const QString id = QString::fromUtf16(NotionExport::serverID);
    const QList<MCPServerDescriptor> listed = servers();
    const auto found = std::find_if(
        listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) { return candidate.id == id; });
    if (found == listed.cend())
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, QString::fromUtf16(NotionExport::serverName),
            u"not in the catalog"_s);
    const MCPServerDescriptor server = *found;
    const QPointer<MCPConnectionManager> self(this);
    // A lease of another server or an older connection fails here, before any tool is looked at.
    const MCPTool tool = co_await requireTool(context, server, fetchTools, account, requiredConnectionLease);
    if (!self)
        throw CancellationError();
    if (requiredConnectionLease
        && (requiredConnectionLease->serverID != server.id || !isCurrent(*requiredConnectionLease, true, false)))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
    const MCPConnectionLease connection
        = requiredConnectionLease ? *requiredConnectionLease : captureConnectionLease(server, false);

    const QString key = tool.stringArgumentKey(pageArguments).value_or(u"id"_s);
    const QString text = co_await callToolText(
        context, server, tool.name, QJsonObject { { key, urlOrID } }, std::nullopt, std::nullopt, connection, {});
    if (text::isBlank(text))
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, tool.name, u"the page had no readable text"_s);

    // The connection may have changed while the page was read.
    if (!self)
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, server.name);
    co_return MCPFetchedDocument { markdownTitle(text).value_or(u"Notion page"_s), text,
        contextProvenance(server, connection, hasToolCallOverride()) };
}

} // namespace velmora
