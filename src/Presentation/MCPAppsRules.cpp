#include "Presentation/MCPAppsRules.h"

#include "Models/PromptWorkflowGrounding.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::MCPAppsRules {

QString unavailableReason(const MCPServerDescriptor &descriptor)
{
    if (descriptor.id == u"slack"_s)
        return u"Slack connection setup is not available in this build. An eligible Slack app with desktop sign-in "
               u"must be configured."_s;
    if (descriptor.id == u"hubspot"_s || descriptor.id == u"zoom"_s)
        return descriptor.name + u" sign-in is not set up for this account yet."_s;
    return descriptor.name + u" sign-in is not configured in this build."_s;
}

QString searchPrompt()
{
    return u"Search apps — try “jira”, “crm”, “tickets”"_s;
}

SectionLists sectionLists(const QList<ConnectorCatalogEntry> &inventory, const QString &search)
{
    SectionLists lists;
    QStringList unavailableNames;
    QStringList matchedReasons;
    for (const ConnectorCatalogEntry &entry : inventory) {
        const bool matches = entry.descriptor.matches(search);
        if (entry.configuredServer) {
            if (matches)
                lists.visible.append(*entry.configuredServer);
            continue;
        }
        unavailableNames.append(entry.descriptor.name);
        if (matches)
            matchedReasons.append(unavailableReason(entry.descriptor));
    }
    lists.showsClearButton = !search.isEmpty();
    if (lists.visible.isEmpty()) {
        if (!search.isEmpty() && !matchedReasons.isEmpty())
            lists.reasonsLine = matchedReasons.join(u' ');
        else
            lists.noMatchText = u"No app matches “"_s + search
                + u"”. If it hosts an MCP server, add it below — with the client id if the provider gave you one."_s;
    }
    if (search.isEmpty() && !unavailableNames.isEmpty())
        lists.unavailableSummary = u"Not in this build yet: "_s + unavailableNames.join(u", "_s)
            + u" — each needs its sign-in client configured first."_s;
    return lists;
}

QString rowObjectName(const QString &serverID, const QString &ending)
{
    QString name = u"settings.connected.provider."_s + serverID;
    if (!ending.isEmpty())
        name += u'.' + ending;
    return name;
}

RowView rowView(const RowInput &input)
{
    const MCPServerDescriptor &server = input.server;
    RowView row;
    row.title = server.name;
    row.symbol = input.state == RowState::connected ? u"checkmark.seal.fill"_s : server.symbol;
    row.showsRemove = server.isCustom;
    row.showsBoard = server.id == u"miro"_s && input.state == RowState::connected;
    row.showsReport = server.id == u"google-analytics"_s && input.state == RowState::connected;
    if (input.verifiedToolName)
        row.verifiedLine = u"Read verified · "_s + *input.verifiedToolName;

    switch (input.state) {
    case RowState::connected:
        row.buttonTitle = u"Disconnect"_s;
        row.buttonEnding = u"disconnect"_s;
        row.action = RowAction::disconnect;
        row.status = QString::number(input.toolCount) + u" tools · "_s
            + PromptWorkflowReadiness::summary(input.workflowCount, server.name, input.setupReason);
        break;
    case RowState::connecting:
        row.progressEnding = u"progress"_s;
        row.progressAccessibleName = u"Connecting "_s + server.name;
        row.buttonTitle = input.authorized ? u"Disconnect"_s : u"Cancel"_s;
        row.buttonEnding = input.authorized ? u"disconnect"_s : u"cancel"_s;
        row.action = RowAction::disconnect;
        break;
    case RowState::disconnecting:
        row.progressEnding = u"disconnecting"_s;
        row.progressAccessibleName = u"Disconnecting "_s + server.name;
        row.status = u"Finishing disconnect…"_s;
        break;
    case RowState::failed:
    case RowState::disconnected:
    case RowState::none:
        row.buttonTitle = input.authorized ? u"Reconnect"_s : u"Connect"_s;
        row.buttonEnding = input.authorized ? u"reconnect"_s : u"connect"_s;
        row.buttonProminent = true;
        row.action = RowAction::connect;
        if (input.state == RowState::failed) {
            row.status = input.failureText;
            row.statusIsFailure = true;
        } else if (input.authorized) {
            row.status = u"authorized"_s;
        } else if (server.isCustom && server.fixedPublicClientID) {
            row.status = u"Callback to register with the provider: "_s + input.callbackURL;
        }
        break;
    }
    return row;
}

QString addSheetExplanation()
{
    return u"Paste the Streamable HTTP endpoint of any MCP server (https). Brindove connects with standard OAuth — no "
           u"keys needed if the server supports dynamic client registration. If the provider hands you a client id "
           u"instead (a Salesforce External Client App consumer key, for example), paste it below; no secret is ever "
           u"needed."_s;
}

QString endpointPlaceholder()
{
    return CustomServerValidation::exampleEndpoint();
}

AddSheetView addSheetView(const AddSheetInput &input)
{
    AddSheetView view;
    const bool added = !input.addedCallback.isEmpty();
    const bool filled = !input.name.isEmpty() && !input.urlString.isEmpty();
    view.primaryTitle = added ? u"Done"_s : u"Add"_s;
    view.primaryEnabled = added || filled;
    view.primaryHelp
        = filled ? u"Add this MCP server"_s : u"Enter a name and the server's https:// endpoint to add it."_s;
    if (added)
        view.callbackNotice = u"Added "_s + input.addedName
            + u". Before you connect, register this callback URL in the provider's app settings, then press Connect "
              u"in the list:\n"_s
            + input.addedCallback;
    if (input.rejection)
        view.error = input.rejection->reason();
    return view;
}

} // namespace velmora::MCPAppsRules
