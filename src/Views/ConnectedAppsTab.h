#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class Presentation;

// The Connected Apps page: Google Workspace, Microsoft 365, the work apps and the app's own MCP
// address, 40 px wider than the other pages.
class ConnectedAppsTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectedAppsTab)

public:
    explicit ConnectedAppsTab(Presentation &presentation, QWidget *parent = nullptr);
    ~ConnectedAppsTab() override;

private:
    Presentation &m_presentation;
};

} // namespace velmora
