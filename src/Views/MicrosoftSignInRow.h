#pragma once

#include <QHash>
#include <QWidget>

class QCheckBox;

namespace velmora {

class ConnectedAppsSettingsFacade;
class StyledButton;
class SuiteActionArea;
class SuiteStatusLabel;
class SymbolCaption;
class ThemedLabel;

// The Microsoft 365 section's content: the connection card with its one action, the account
// note, the service grid and, when an organisation must approve the app, the consent link.
class MicrosoftSignInRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MicrosoftSignInRow)

public:
    explicit MicrosoftSignInRow(ConnectedAppsSettingsFacade &facade, QWidget *parent = nullptr);
    ~MicrosoftSignInRow() override;

private:
    void follow();

    ConnectedAppsSettingsFacade &m_facade;
    SuiteStatusLabel *m_status;
    ThemedLabel *m_summary;
    ThemedLabel *m_error;
    QWidget *m_connectColumn;
    SuiteActionArea *m_actions;
    StyledButton *m_connect;
    ThemedLabel *m_blocker;
    SymbolCaption *m_accountNote;
    QHash<QString, QCheckBox *> m_services;
    QWidget *m_adminBlock;
    StyledButton *m_adminLink;
};

} // namespace velmora
