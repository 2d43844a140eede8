#pragma once

#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/GoogleAnalyticsReport.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/MCP/MCPTool.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the connected-apps screen shows, decided from the connection manager's published state:
// each connector card's words and its one action, the connectors this build cannot sign in to,
// and the explainers.
namespace velmora::AppsPresentation {

using ConnectionState = MCPConnectionManager::ConnectionState;

// The one action a card offers.
enum class CardAction {
    connect,
    reconnect, // Connect, for a server with a stored sign-in
    progress, // an indicator while a connection is made or dropped
    disconnect,
};

struct CardInput
{
    MCPServerDescriptor server;
    std::optional<ConnectionState> state; // none: the manager has no entry
    bool authorized = false; // a stored sign-in exists
    QList<MCPTool> tools; // the cached tools, empty without an entry
    std::optional<QString> verifiedTool; // the tool of the last verified read
};

struct Card
{
    QString id;
    QString name;
    QString symbol;
    bool connected = false;
    QString stateWord;
    std::optional<QString> capabilityLine;
    std::optional<QString> verifiedRead;
    CardAction action = CardAction::connect;
    // "Connect", "Reconnect" or "Disconnect"; empty while the progress indicator shows.
    QString actionTitle;
    // The server name, ", " and the state word.
    QString accessibleName;
    // "Report settings" before Disconnect: the connected analytics connector only.
    bool reportSettings = false;
    bool operator==(const Card &) const = default;
};

// "not connected", "connecting…", "connected", "failed", "disconnecting…".
QString stateWord(std::optional<ConnectionState> state);
Card card(const CardInput &input);

// The tools of a server that are of use: the read tools an answer's model is offered (read-safe
// and with an input schema reads can check) and the write tools offered with a confirmation (on a
// mail server only those that draft and do not send).
struct ToolUse
{
    qsizetype reads = 0;
    qsizetype writes = 0;
};
ToolUse toolUse(const QList<MCPTool> &tools, const QString &serverID);

// `toolUse` as "3 read tools · 1 write, ask first"; none when neither count is above 0.
std::optional<QString> capabilityLine(const QList<MCPTool> &tools, const QString &serverID);

// The catalogue connectors without a usable server, named in inventory order; none when every
// one is usable.
std::optional<QString> unavailableSummary(const QList<ConnectorCatalogEntry> &inventory);

// The usable servers of the inventory, in its order: one card each, before the add tile.
QList<MCPServerDescriptor> cardServers(const QList<ConnectorCatalogEntry> &inventory);

// The analytics report sheet: the selection its fields make (the property id trimmed of spaces and
// tabs, the dates as typed, the names sorted), the message it shows (a refused save before any
// validation text) and the text of a refused save.
GoogleAnalyticsReport::Selection analyticsSelection(const QString &propertyID, const QString &startDate,
    const QString &endDate, const QSet<QString> &metrics, const QSet<QString> &dimensions);
std::optional<QString> analyticsMessage(
    const std::optional<QString> &saveError, const GoogleAnalyticsReport::Selection &selection);
QString analyticsSaveRefused();

struct ExplainerRow
{
    QString symbol;
    QString text;
};
// "What connecting grants" and "How tools are used in a call", three rows each.
QString grantsTitle();
QList<ExplainerRow> grantsRows();
QString toolUseTitle();
QList<ExplainerRow> toolUseRows();

} // namespace velmora::AppsPresentation
