#include "Presentation/AppsPresentation.h"

#include "MCP/AgenticReadExecutor.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::AppsPresentation {

QString stateWord(std::optional<ConnectionState> state)
{
    switch (state.value_or(ConnectionState::disconnected()).kind()) {
    case ConnectionState::Kind::disconnected:
        break;
    case ConnectionState::Kind::connecting:
        return u"connecting\u2026"_s;
    case ConnectionState::Kind::connected:
        return u"connected"_s;
    case ConnectionState::Kind::failed:
        return u"failed"_s;
    case ConnectionState::Kind::disconnecting:
        return u"disconnecting\u2026"_s;
    }
    return u"not connected"_s;
}

Card card(const CardInput &input)
{
    Card card;
    card.id = input.server.id;
    card.name = input.server.name;
    card.symbol = input.server.symbol;
    card.connected = input.state && input.state->isConnected();
    card.stateWord = stateWord(input.state);
    card.capabilityLine = capabilityLine(input.tools, input.server.id);
    if (input.verifiedTool)
        card.verifiedRead = u"Read verified \u00B7 "_s + *input.verifiedTool;
    if (card.connected) {
        card.action = CardAction::disconnect;
        card.actionTitle = u"Disconnect"_s;
    } else if (input.state
        && (input.state->kind() == ConnectionState::Kind::connecting
            || input.state->kind() == ConnectionState::Kind::disconnecting)) {
        card.action = CardAction::progress;
    } else if (input.authorized) {
        card.action = CardAction::reconnect;
        card.actionTitle = u"Reconnect"_s;
    } else {
        card.action = CardAction::connect;
        card.actionTitle = u"Connect"_s;
    }
    card.accessibleName = input.server.name + u", "_s + card.stateWord;
    card.reportSettings = card.connected && input.server.id == u"google-analytics"_s;
    return card;
}

ToolUse toolUse(const QList<MCPTool> &tools, const QString &serverID)
{
    const bool mailServer = text::lowercased(serverID) == u"gmail"_s;
    ToolUse use;
    for (const MCPTool &tool : tools) {
        // A read-safe tool the model is never shown (its schema is outside what reads check) is
        // counted nowhere: it is not a write either.
        if (MCPImportToolPolicy::isSafeForImport(tool)) {
            if (AgenticReadExecutor::offersTool(tool))
                ++use.reads;
            continue;
        }
        if (!AnswerActionPlanner::isOfferableWriteTool(tool.name, tool.description.value_or(QString())))
            continue;
        if (mailServer) {
            const QString normalized = AnswerActionPlanner::normalize(tool.name);
            if (!normalized.contains(u"draft"_s) || normalized.contains(u"send"_s))
                continue;
        }
        ++use.writes;
    }
    return use;
}

std::optional<QString> capabilityLine(const QList<MCPTool> &tools, const QString &serverID)
{
    const auto [reads, writes] = toolUse(tools, serverID);
    QStringList parts;
    if (reads > 0)
        parts << QString::number(reads) + u" read tool"_s + (reads == 1 ? QString() : u"s"_s);
    if (writes > 0)
        parts << QString::number(writes) + u" write, ask first"_s;
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u" \u00B7 "_s);
}

std::optional<QString> unavailableSummary(const QList<ConnectorCatalogEntry> &inventory)
{
    QStringList names;
    for (const ConnectorCatalogEntry &entry : inventory) {
        if (!entry.configuredServer)
            names << entry.descriptor.name;
    }
    if (names.isEmpty())
        return std::nullopt;
    return u"Not in this build yet: "_s + names.join(u", "_s)
        + u" \u2014 each needs its sign-in client configured first."_s;
}

QList<MCPServerDescriptor> cardServers(const QList<ConnectorCatalogEntry> &inventory)
{
    QList<MCPServerDescriptor> servers;
    for (const ConnectorCatalogEntry &entry : inventory) {
        if (entry.configuredServer)
            servers.append(*entry.configuredServer);
    }
    return servers;
}

GoogleAnalyticsReport::Selection analyticsSelection(const QString &propertyID, const QString &startDate,
    const QString &endDate, const QSet<QString> &metrics, const QSet<QString> &dimensions)
{
    qsizetype first = 0;
    qsizetype last = propertyID.size();
    const auto blank = [](QChar character) { return character == u' ' || character == u'\t'; };
    while (first < last && blank(propertyID.at(first)))
        ++first;
    while (last > first && blank(propertyID.at(last - 1)))
        --last;
    GoogleAnalyticsReport::Selection selection;
    selection.propertyID = propertyID.mid(first, last - first);
    selection.startDate = startDate;
    selection.endDate = endDate;
    selection.metrics = QStringList(metrics.cbegin(), metrics.cend());
    selection.metrics.sort();
    selection.dimensions = QStringList(dimensions.cbegin(), dimensions.cend());
    selection.dimensions.sort();
    return selection;
}

std::optional<QString> analyticsMessage(
    const std::optional<QString> &saveError, const GoogleAnalyticsReport::Selection &selection)
{
    return saveError ? saveError : GoogleAnalyticsReport::validationError(selection);
}

QString analyticsSaveRefused()
{
    return u"The call or connection changed. Reopen report settings."_s;
}

QString grantsTitle()
{
    return u"What connecting grants"_s;
}

QList<ExplainerRow> grantsRows()
{
    return {
        { u"checkmark"_s,
            u"Reading what a tool advertises \u2014 pages, issues, teams \u2014 inside one call's question."_s },
        { u"hand.raised"_s,
            u"No writes without the payload on screen first. Write-shaped tools stay off until you allow them."_s },
        { u"key"_s,
            u"Sign-in happens in your browser on a local loopback; the token lands in "_s + PlatformWording::keyring()
                + u" and never in a file."_s },
    };
}

QString toolUseTitle()
{
    return u"How tools are used in a call"_s;
}

QList<ExplainerRow> toolUseRows()
{
    return {
        { u"arrow.triangle.2.circlepath"_s,
            u"One bounded round: the model may request reads, and the results re-enter once."_s },
        { u"clock"_s,
            u"Ridav uzivu read only after the call, or under a hard timeout \u2014 a late signal is noise."_s },
        { u"doc.text.magnifyingglass"_s,
            u"Writes always show the payload first. Nothing is created that you did not read."_s },
    };
}

} // namespace velmora::AppsPresentation
