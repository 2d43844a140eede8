#pragma once

#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPClientAuthentication.h"
#include "Models/MCP/MCPServerDescriptor.h"

#include <QList>
#include <QString>

#include <optional>

// What the connected-apps section shows: its lists for a search, one connector row by its
// connection state, and the add-custom-server sheet. Decided here so that views only draw.
namespace velmora::MCPAppsRules {

// --- The section ------------------------------------------------------------------------------

struct SectionLists
{
    // The servers listed as rows, in inventory order.
    QList<MCPServerDescriptor> visible;
    // Empty: not shown. At most one of the two no-result texts is set.
    QString reasonsLine;
    QString noMatchText;
    QString unavailableSummary;
    bool showsClearButton = false;
    bool operator==(const SectionLists &) const = default;
};

// The search is tested for emptiness as typed: blanks show the clear button and hide the
// summary while still matching everything.
SectionLists sectionLists(const QList<ConnectorCatalogEntry> &inventory, const QString &search);
// Why the build cannot offer a catalogue provider.
QString unavailableReason(const MCPServerDescriptor &descriptor);
QString searchPrompt();

// --- One connector row ------------------------------------------------------------------------

enum class RowState {
    none, // never connected in this account context
    disconnected,
    connecting,
    connected,
    failed,
    disconnecting,
};

enum class RowAction {
    none,
    connect,
    disconnect,
};

struct RowInput
{
    MCPServerDescriptor server;
    RowState state = RowState::none;
    // The tools of use to an answer, as the apps screen counts them (`AppsPresentation::toolUse`).
    int toolCount = 0;
    QString failureText;
    bool authorized = false;
    // The tool of the last verified read, if any.
    std::optional<QString> verifiedToolName;
    // Prompt workflows using this connector, and the board provider's setup reason.
    qint64 workflowCount = 0;
    std::optional<QString> setupReason;
    QString callbackURL;
    bool operator==(const RowInput &) const = default;
};

struct RowView
{
    QString title;
    QString symbol;
    // The button: empty title when none is shown.
    QString buttonTitle;
    QString buttonEnding; // "connect", "reconnect", "disconnect", "cancel"
    bool buttonProminent = false;
    RowAction action = RowAction::none;
    // The progress indicator: shown when the ending is set.
    QString progressEnding; // "progress" or "disconnecting"
    QString progressAccessibleName;
    QString status; // empty: not shown
    bool statusIsFailure = false;
    QString verifiedLine; // empty: not shown
    bool showsRemove = false;
    bool showsBoard = false;
    bool showsReport = false;
    bool operator==(const RowView &) const = default;
};

RowView rowView(const RowInput &input);
// "settings.connected.provider.<id>", and with ".<ending>" for its parts.
QString rowObjectName(const QString &serverID, const QString &ending = {});

// --- The add-custom-server sheet --------------------------------------------------------------

struct AddSheetInput
{
    QString name;
    QString urlString;
    std::optional<CustomServerRejection> rejection;
    QString addedName;
    QString addedCallback;
};

struct AddSheetView
{
    QString primaryTitle;
    bool primaryEnabled = false;
    QString primaryHelp;
    QString callbackNotice; // empty: not shown
    QString error; // empty: not shown
    bool operator==(const AddSheetView &) const = default;
};

AddSheetView addSheetView(const AddSheetInput &input);
QString addSheetExplanation();
QString endpointPlaceholder();

} // namespace velmora::MCPAppsRules
