/*
 * Settings section that switches the meeting memory server and copies its client configuration.
 * The facade holds the state: the switch and the copy button call into it, and its
 * memoryServerRowChanged signal brings follow(), which fills the widgets from a freshly read row.
 * The section keeps nothing of its own but the clipboard delay.
 */
#include "Views/MemoryServerSection.h"

#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Platform/PlatformWording.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Views/ConnectedAppsWidgets.h"
#include "Views/SecretClipboard.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString memoryServerCaption()
{
    const QString computer = PlatformWording::thisComputer();
    return u"Lets your AI client (Claude Desktop, ChatGPT) read "_s + computer
        + u"'s meeting memory — decisions, commitments, and open questions. The connection stays on "_s + computer
        + u" (127.0.0.1) and is read-only: a connected client cannot change or delete anything. Whatever it queries "
          u"becomes part of YOUR conversation with that client. Turning this off disconnects every client "
          u"immediately."_s;
}

} // namespace

// m_configRow starts as null because it wraps m_copy, which is declared, and so initialised, after
// it. The body creates the row once the button exists.
MemoryServerSection::MemoryServerSection(
    ConnectedAppsSettingsFacade &facade, QWidget *parent, std::chrono::milliseconds clearClipboardAfter)
    : QWidget(parent)
    , m_facade(facade)
    , m_clearClipboardAfter(clearClipboardAfter)
    , m_status(new SuiteStatusLabel)
    , m_toggle(new SettingsSwitch(u"Meeting memory server"_s, u"settings.memoryServer.toggle"_s))
    , m_error(new ThemedLabel(QString(), Typo::caption, Theme::danger))
    , m_configRow(nullptr)
    , m_copy(new StyledButton(QuietButtonStyle {}, u"Copy for Claude Desktop"_s, u"settings.memoryServer.copyConfig"_s))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new SettingsSection(u"Meeting memory for AI clients (dev preview)"_s, memoryServerCaption());
    layout->addWidget(section);
    section->addRow(new SettingsRow(m_status, m_toggle));
    m_error->setWordWrap(true);
    m_error->setObjectName(u"settings.memoryServer.error"_s);
    section->addRow(m_error);
    m_configRow = new SettingsRow(new SettingLabel(u"Client config"_s, u"doc.on.doc"_s), m_copy);
    section->addRow(m_configRow);

    // The switch writes straight to the facade, so each toggled signal is a request to start or
    // stop the server. follow() therefore has to change the switch silently.
    connect(m_toggle, &QAbstractButton::toggled, &facade, &ConnectedAppsSettingsFacade::setMemoryServerEnabled);
    connect(m_copy, &QAbstractButton::clicked, this, &MemoryServerSection::copyConfig);
    connect(&facade, &ConnectedAppsSettingsFacade::memoryServerRowChanged, this, &MemoryServerSection::follow);
    // The section's own state starts afresh; the server's survives it.
    facade.resetMemoryServerSection();
    // Called directly so that the widgets are filled even if the reset above changes nothing and
    // sends no signal.
    follow();
}

MemoryServerSection::~MemoryServerSection() = default;

// Without a configuration it leaves the clipboard alone and reports no copy to the facade, so the
// button's title doesn't claim one.
void MemoryServerSection::copyConfig()
{
    const std::optional<QString> config = m_facade.memoryServerClientConfig();
    if (!config)
        return;
    // The configuration carries the server's access token.
    SecretClipboard::copySecret(*config, m_clearClipboardAfter);
    // Told after the copy is made; the button's title comes back through the row's copyTitle.
    m_facade.noteMemoryServerConfigCopied();
}

// Reads the whole row anew each time, so it can run at any moment and in any state of the server.
void MemoryServerSection::follow()
{
    const ConnectedAppsRules::MemoryServerRow row = m_facade.memoryServerRow();
    m_status->set(row.statusText, row.symbol);
    {
        // Without the blocker, showing the facade's state would emit toggled and send it back as
        // if the user had clicked. The braces end the blocking right after setChecked().
        const QSignalBlocker quiet(m_toggle);
        m_toggle->setChecked(row.switchOn);
    }
    m_toggle->setEnabled(row.toggle.enabled);
    m_toggle->setToolTip(row.toggle.help);
    // The tooltip's text again, for screen readers.
    m_toggle->setAccessibleDescription(row.toggle.help);
    showText(m_error, row.error);
    m_configRow->setVisible(row.showClientConfig);
    m_copy->setText(row.copyTitle);
}

} // namespace velmora

#include "moc_MemoryServerSection.cpp"
