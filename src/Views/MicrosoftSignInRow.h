#pragma once

#include "Presentation/ConnectedAppsRules.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QGridLayout;

namespace velmora {

class ConnectedAppsSettingsFacade;
class SunkenStrip;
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
    void buildServiceGrid(const QList<ConnectedAppsRules::MicrosoftServiceCell> &cells);

    ConnectedAppsSettingsFacade &m_facade;
    SuiteStatusLabel *m_status;
    ThemedLabel *m_summary;
    ThemedLabel *m_error;
    QWidget *m_connectColumn;
    SuiteActionArea *m_actions;
    StyledButton *m_connect;
    ThemedLabel *m_blocker;
    SymbolCaption *m_accountNote;
    SunkenStrip *m_strip;
    QGridLayout *m_grid = nullptr;
    QStringList m_gridShape;
    QHash<QString, QCheckBox *> m_services;
    QWidget *m_adminBlock;
    StyledButton *m_adminLink;
};

} // namespace velmora
