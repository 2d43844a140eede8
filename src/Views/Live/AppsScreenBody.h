#pragma once

#include "Presentation/AppsPresentation.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace velmora {

class ActivitySpinner;
class AdaptiveCardGrid;
class AppsFacade;
class Presentation;
class StyledButton;
class SymbolView;
class ThemedLabel;

// One connector's tile: icon, name and state word, what its tools offer, the last verified read,
// and the one action that fits the state.
class ServerCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerCard)

public:
    ServerCard(AppsFacade &apps, const AppsPresentation::Card &card, QWidget *parent = nullptr);
    ~ServerCard() override;

    void setCard(const AppsPresentation::Card &card);
    const AppsPresentation::Card &card() const { return m_card; }
    ThemedLabel *stateLabel() const { return m_state; }
    ThemedLabel *capabilityLabel() const { return m_capability; }
    ThemedLabel *verifiedLabel() const { return m_verified; }
    StyledButton *actionButton() const { return m_action; }
    StyledButton *reportSettingsButton() const { return m_reportSettings; }
    // The analytics report sheet while it is open.
    QDialog *reportSheet() const { return m_reportSheet; }
    ActivitySpinner *progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openReportSettings();

    AppsFacade &m_apps;
    AppsPresentation::Card m_card;
    SymbolView *m_symbol;
    ThemedLabel *m_name;
    ThemedLabel *m_state;
    ThemedLabel *m_capability;
    ThemedLabel *m_verified;
    StyledButton *m_action;
    StyledButton *m_reportSettings;
    ActivitySpinner *m_progress;
    QPointer<QDialog> m_reportSheet;
};

// The grid's last cell: a dashed tile that opens the full connected-apps section.
class AddAppTile final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddAppTile)

public:
    explicit AddAppTile(QWidget *parent = nullptr);
    ~AddAppTile() override;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_keyboardFocus = false;
};

// The connected-apps screen's body: a card per usable connector and custom server, the add tile,
// the connectors this build cannot sign in to, and what connecting grants.
class AppsScreenBody final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppsScreenBody)

public:
    explicit AppsScreenBody(Presentation &presentation, QWidget *parent = nullptr);
    ~AppsScreenBody() override;

    QList<ServerCard *> cards() const;
    AddAppTile *addTile() const { return m_addTile; }
    ThemedLabel *unavailableSummary() const { return m_summary; }
    // The add sheet while it is open.
    QDialog *addSheet() const { return m_addSheet; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();
    void openAddSheet();

    Presentation &m_presentation;
    AppsFacade &m_apps;
    AdaptiveCardGrid *m_grid;
    AddAppTile *m_addTile;
    ThemedLabel *m_summary;
    QHash<QString, ServerCard *> m_cards;
    QPointer<QDialog> m_addSheet;
};

} // namespace velmora
