#pragma once

#include "ConnectorReadAdapter.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// Which one whiteboard board a prompt may read, and how the board reader and the board search are
// called: a link counts only as an https board path on the provider's own web host. Pure; any
// thread.
namespace MiroBoardRead {

inline constexpr QStringView serverID = u"miro";
inline constexpr QStringView readerTool = u"canvas_read_as_svg";
inline constexpr QStringView searchTool = u"board_search_boards";

// The board link a text denotes: trimmed, at most 2,048 characters, https on the provider's host
// (port 443 at most, no user or password), path "/app/board/<id>" with an optional "/".
std::optional<QUrl> boardURL(const QString &text);
// The one board the context's "url", "board_url" and "boardUrl" bindings all name; none when
// any of them is not a board link or they name different boards.
std::optional<QUrl> selectedURL(const std::optional<ConnectorReadContext> &context);
// The distinct board links written in a prompt, sorted by their text.
QList<QUrl> promptURLs(const QString &text);
// Lower-case hexadecimal SHA-256 of the text's UTF-8.
QString digest(const QString &text);

ConnectorReadPlan plan(const MCPTool &tool, const ConnectorReadContext &context);
ConnectorReadPlan searchPlan(const MCPTool &tool, const QString &query);
// The board of a search result that names exactly one board and leaves no page unread.
std::optional<QUrl> uniqueSearchURL(const QString &text);

} // namespace MiroBoardRead

} // namespace velmora
