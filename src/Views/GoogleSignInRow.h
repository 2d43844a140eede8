#pragma once

#include <QHash>
#include <QWidget>

class QAbstractButton;
class QCheckBox;

namespace velmora {

class ConnectedAppsSettingsFacade;
class StyledButton;
class SuiteActionArea;
class SuiteStatusLabel;
class SymbolCaption;
class ThemedLabel;

// The Google section's content: the connection card with its one action, the service
// checkboxes, the selection warning, the beta notice and the status line.
class GoogleSignInRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoogleSignInRow)

public:
    explicit GoogleSignInRow(ConnectedAppsSettingsFacade &facade, QWidget *parent = nullptr);
    ~GoogleSignInRow() override;

private:
    void follow();

    ConnectedAppsSettingsFacade &m_facade;
    SuiteStatusLabel *m_status;
    ThemedLabel *m_expired;
    ThemedLabel *m_summary;
    QAbstractButton *m_connect;
    SuiteActionArea *m_actions;
    QHash<QString, QCheckBox *> m_services;
    SymbolCaption *m_selectionWarning;
    SymbolCaption *m_error;
    QWidget *m_reconnectLine;
    StyledButton *m_reconnect;
    ThemedLabel *m_unavailable;
};

} // namespace velmora
