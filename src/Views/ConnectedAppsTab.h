#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class Presentation;

// The Connected Apps page: the public MCP address, work apps, the memory server, Google Workspace and Microsoft 365.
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
