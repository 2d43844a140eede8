#pragma once

#include "Platform/Async/Task.h"
#include "Presentation/MCPAppsRules.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class ChangeCoalescer;
class MCPConnectionManager;
class MiroBoardChoice;
class TaskScope;

// The connected-apps section over the connector manager: the search, the listed servers and
// each row's view, kept by server id so that a state change touches only its own row. Every
// press takes its lease at the press; the manager does the rest and the rows redraw from what it
// publishes.
class MCPAppsFacade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MCPAppsFacade)

public:
    // How many prompt workflows use the app of that id ("mcp:" and the server id).
    using WorkflowCount = std::function<qint64(const QString &appID)>;
    MCPAppsFacade(MCPConnectionManager *manager, WorkflowCount workflowCount, QObject *parent = nullptr);
    ~MCPAppsFacade() override;

    // The id of the call the board choice is for (the store's current session).
    void setCurrentCallID(std::function<QString()> callID) { m_callID = std::move(callID); }
    // "Choose board": the connection lease of the server taken now and the current call made the
    // manager's call scope; none (and nothing else done) when no lease can be taken.
    std::unique_ptr<MiroBoardChoice> chooseBoard(const QString &serverID);
    // Recomputes the rows from what the manager holds now: a board chosen for the call changes
    // the whiteboard's setup line without the manager publishing anything.
    void recheckRows();

    // The host attaches the manager once the store has one.
    void setManager(MCPConnectionManager *manager);
    bool managerAttached() const;
    QString search() const { return m_search; }
    const MCPAppsRules::SectionLists &lists() const { return m_lists; }
    // The row of a listed server; an empty view for one not listed.
    MCPAppsRules::RowView row(const QString &serverID) const { return m_rows.value(serverID); }

    struct AddOutcome
    {
        std::optional<CustomServerRejection> rejection;
        // Set when a server was added: its name, and its callback when it carries a client id.
        std::optional<QString> addedName;
        QString callbackURL;
    };
    // Validates, then registers the server with the manager; never connects it.
    AddOutcome addCustomServer(const QString &name, const QString &urlString, const QString &clientID);

public Q_SLOTS:
    void setSearch(const QString &search);
    // The row's button: connect, or disconnect (also the Cancel of a connect), by the row's state.
    void press(const QString &serverID);
    void removeCustomServer(const QString &serverID);
    // The section came on screen: asks the broker which providers it serves (kept for 300 s).
    void appeared();
    void disappeared();

Q_SIGNALS:
    // The listed servers or the lines around them changed.
    void listsChanged();
    void rowChanged(const QString &serverID);

private:
    // The whole section: the server list and the search's lists, then the rows. Skipped for the
    // lists when neither the servers nor the search changed.
    void refresh();
    // The rows alone, each recomputed only when what it shows from changed: a state change of
    // one server costs one row, however long the list.
    void refreshRows();
    MCPAppsRules::RowInput rowInput(const MCPServerDescriptor &server) const;
    std::optional<MCPServerDescriptor> listed(const QString &serverID) const;

    QPointer<MCPConnectionManager> m_manager;
    std::vector<QPropertyNotifier> m_watches;
    WorkflowCount m_workflowCount;
    ChangeCoalescer *m_listCheck = nullptr;
    std::function<QString()> m_callID;
    QString m_search;
    MCPAppsRules::SectionLists m_lists;
    QHash<QString, MCPAppsRules::RowView> m_rows;
    QHash<QString, MCPAppsRules::RowInput> m_inputs;
    std::optional<QList<MCPServerDescriptor>> m_listedServers;
    QString m_listedSearch;
    std::optional<TaskHandle<void>> m_brokerRefresh;
    std::unique_ptr<TaskScope> m_tasks;
};

// The add-custom-server sheet's state: the fields as typed, the last rejection and, once a
// server with a client id was added, its callback to register.
class MCPAddServerForm final
{
public:
    enum class Outcome { stays, closes };

    QString name;
    QString urlString;
    QString clientID;

    MCPAppsRules::AddSheetView view() const;
    // The primary button: Done closes; Add rejects, adds and closes, or adds and shows the callback.
    Outcome submit(MCPAppsFacade &facade);

private:
    std::optional<CustomServerRejection> m_rejection;
    QString m_addedName;
    QString m_addedCallback;
};

} // namespace velmora
