#pragma once

#include <QWidget>

class QVBoxLayout;

namespace velmora {

class ConnectedAppsSettingsFacade;

// The work apps the connector manager lists, each with its connection state; a line saying why
// when there are none.
class MCPAppsSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MCPAppsSection)

public:
    explicit MCPAppsSection(ConnectedAppsSettingsFacade &facade, QWidget *parent = nullptr);
    ~MCPAppsSection() override;

private:
    void follow();

    ConnectedAppsSettingsFacade &m_facade;
    QVBoxLayout *m_rows;
};

} // namespace velmora
