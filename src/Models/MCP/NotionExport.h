#pragma once

#include "MCPTool.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

struct AIExchange;

// An assistant answer as a page of the notes connector (server id "notion"): the page's
// markdown, the create-page tool and its arguments as the tool's schema takes them.
namespace NotionExport {

inline constexpr const char16_t *serverID = u"notion";
inline constexpr const char16_t *serverName = u"Notion";

// The first preferred create-page tool, else the first whose lower-cased name holds "create" and
// "page"; none otherwise.
std::optional<MCPTool> pickCreateTool(const QList<MCPTool> &tools);
// Title, export line (the date in the user's time zone), earlier exchanges, prompt, answer and
// blind spots as markdown.
QString markdown(const QString &title, const QDateTime &date, const QString &prompt, const QString &answer,
    const QStringList &blindSpots, const QList<AIExchange> &earlierExchanges);
// {"pages": [{"properties": {"title": title}, "content": content}]} for a tool that takes
// "pages"; otherwise the title under the schema's title argument and the content under its first
// content argument ("content", "body", "markdown", "text"); none without either.
std::optional<QJsonObject> arguments(const QString &title, const QString &content, const MCPTool &tool);

} // namespace NotionExport

} // namespace velmora
