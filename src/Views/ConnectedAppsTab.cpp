/*
 * Builds a settings page of four titled sections, each holding a single row widget. The
 * constructor does all the work and keeps no pointer to a section or row. The first three rows are
 * handed the same facade, so they work on shared state, while the last one takes no data.
 */
#include "Views/ConnectedAppsTab.h"

#include "Platform/PlatformWording.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/GoogleSignInRow.h"
#include "Views/MCPAppsSection.h"
#include "Views/MicrosoftSignInRow.h"
#include "Views/OwnMCPCard.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The page holds a reference to the presentation, not a copy, so the presentation must outlive it.
ConnectedAppsTab::ConnectedAppsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::wideWidth, parent)
    , m_presentation(presentation)
{
    ConnectedAppsSettingsFacade &facade = presentation.connectedAppsSettings();
    // The rows take their service selections from storage as the page is built.
    facade.reseed();

    auto *google = new SettingsSection(u"Google"_s,
        u"Calendar, Docs, Sheets, Slides, and Forms use separate scopes you control. Reading requires the matching "
        u"service; exports can manage only files Brindove creates."_s);
    google->addRow(new GoogleSignInRow(facade));
    addSection(google);

    auto *microsoft = new SettingsSection(u"Microsoft 365"_s,
        u"One Microsoft sign-in for OneDrive, OneNote, Outlook and Teams. Teams and SharePoint need a work or school "
        u"account."_s);
    microsoft->addRow(new MicrosoftSignInRow(facade));
    addSection(microsoft);

    // The description is put together at run time because the name of the token store comes from
    // PlatformWording. The literals supply the space before it and the full stop after it, so that
    // wording has to read as the end of a sentence.
    auto *workApps = new SettingsSection(u"Work apps"_s,
        u"Hosted MCP servers connect with one click — standard OAuth in your browser, no API keys. Tokens stay in "_s
            + PlatformWording::keyring()
            + u". Salesforce, Affinity, and thousands more also connect through Zapier."_s);
    workApps->addRow(new MCPAppsSection(facade, &presentation.apps()));
    addSection(workApps);

    auto *own = new SettingsSection(u"Bring your meetings to your AI tools"_s,
        u"Brindove is also an MCP server: your meetings and decision ledger, available inside Claude, ChatGPT, Cursor "
        u"— any MCP-enabled tool."_s);
    own->addRow(new OwnMCPCard);
    addSection(own);
}

ConnectedAppsTab::~ConnectedAppsTab() = default;

} // namespace velmora

#include "moc_ConnectedAppsTab.cpp"
