#pragma once

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The Connected Apps page: the public MCP address, work apps, the memory server, Google Workspace and Microsoft 365.
class ConnectedAppsSettingsFacade final : public QObject
{
    Q_OBJECT

public:
    explicit ConnectedAppsSettingsFacade(AppState &store, QObject *parent = nullptr);
    ~ConnectedAppsSettingsFacade() override;

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
};

} // namespace velmora
