#pragma once

#include "Presentation/MCPAppsFacade.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace velmora {

class ActivitySpinner;
class AppsFacade;
class ConnectedAppsSettingsFacade;
class StyledButton;
class SymbolView;
class ThemedLabel;

// One connector: its name and icon, the status line and the one control its state offers. It
// draws what the facade publishes for its server and changes nothing itself.
class MCPServerRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MCPServerRow)

public:
    // `reports` opens the analytics connector's report settings; without it the row has none.
    MCPServerRow(MCPAppsFacade &facade, AppsFacade *reports, const QString &serverID, QWidget *parent = nullptr);
    ~MCPServerRow() override;

    const QString &serverID() const { return m_serverID; }
    void follow();
    // "Choose board": the board sheet over a lease taken now; nothing when none can be taken.
    void chooseBoard();
    // "Report settings": the current call becomes the manager's, and its report sheet opens.
    void openReportSettings();
    QDialog *reportSheet() const { return m_reportSheet; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MCPAppsFacade &m_facade;
    AppsFacade *m_reports;
    QString m_serverID;
    SymbolView *m_icon;
    ThemedLabel *m_title;
    ActivitySpinner *m_progress;
    StyledButton *m_button;
    StyledButton *m_remove;
    StyledButton *m_board;
    StyledButton *m_report;
    QPointer<QDialog> m_boardSheet;
    QPointer<QDialog> m_reportSheet;
    ThemedLabel *m_status;
    ThemedLabel *m_verified;
};

// Registers a remote MCP server the catalogue does not list; never connects it. Escape rejects.
class MCPAddServerSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MCPAddServerSheet)

public:
    explicit MCPAddServerSheet(MCPAppsFacade &facade, QWidget *parent = nullptr);
    ~MCPAddServerSheet() override;

private:
    void follow();
    void submit();

    MCPAppsFacade &m_facade;
    MCPAddServerForm m_form;
    QLineEdit *m_name;
    QLineEdit *m_url;
    QLineEdit *m_clientID;
    ThemedLabel *m_callback;
    ThemedLabel *m_error;
    StyledButton *m_primary;
};

// The connectors the user can connect: a search, one row per listed server, what the build
// cannot offer, and the button that adds a custom server. Rows are kept by server id.
class MCPAppsSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MCPAppsSection)

public:
    // `reports` backs the analytics row's report settings; without it that row offers none. Over
    // the settings' facade the section keeps a search and refresh of its own.
    explicit MCPAppsSection(
        ConnectedAppsSettingsFacade &facade, AppsFacade *reports = nullptr, QWidget *parent = nullptr);
    explicit MCPAppsSection(MCPAppsFacade &facade, AppsFacade *reports = nullptr, QWidget *parent = nullptr);
    ~MCPAppsSection() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void followLists();
    void follow(const QString &serverID);
    void openAddSheet();

    MCPAppsFacade &m_facade;
    // Set when the section made its facade itself.
    QPointer<MCPAppsFacade> m_ownedFacade;
    AppsFacade *m_reports;
    QLineEdit *m_search;
    StyledButton *m_clear;
    QVBoxLayout *m_rows;
    QHash<QString, MCPServerRow *> m_rowByID;
    QHash<QString, MCPServerRow *> m_hiddenRowByID; // left out by the search
    ThemedLabel *m_reasons;
    ThemedLabel *m_noMatch;
    ThemedLabel *m_summary;
};

} // namespace velmora
