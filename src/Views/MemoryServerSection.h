#pragma once

#include <QWidget>

#include <chrono>

namespace velmora {

class ConnectedAppsSettingsFacade;
class SettingsRow;
class SettingsSwitch;
class StyledButton;
class SuiteStatusLabel;
class ThemedLabel;

// Turns the local, read-only meeting memory server on and off for the signed-in account and
// copies the client configuration for an outside AI client. Development builds only: the page
// that holds it asks `ConnectedAppsSettingsFacade::memoryServerSectionAvailable()`.
class MemoryServerSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoryServerSection)

public:
    // `clearClipboardAfter`: how long the copied configuration, which holds the server's access
    // token, may stay on the clipboard.
    explicit MemoryServerSection(ConnectedAppsSettingsFacade &facade, QWidget *parent = nullptr,
        std::chrono::milliseconds clearClipboardAfter = std::chrono::seconds(60));
    ~MemoryServerSection() override;

private:
    void follow();
    void copyConfig();

    ConnectedAppsSettingsFacade &m_facade;
    std::chrono::milliseconds m_clearClipboardAfter;
    SuiteStatusLabel *m_status;
    SettingsSwitch *m_toggle;
    ThemedLabel *m_error;
    SettingsRow *m_configRow;
    StyledButton *m_copy;
};

} // namespace velmora
