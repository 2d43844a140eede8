#pragma once

#include "Models/MCP/MCPLeases.h"
#include "Models/TasksArtifact.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace velmora {

class MCPConnectionManager;
class TaskScope;

// What one task row of the write-back sheet shows.
struct TaskFileState
{
    enum class Kind {
        idle,
        filing,
        done,
        failed,
        // The connection changed while the request ran: the item may exist in the tracker, so
        // filing it again may duplicate it. Offered again, with that warning.
        unconfirmed,
    };
    Kind kind = Kind::idle;
    QString text;
    bool operator==(const TaskFileState &) const = default;
};

namespace TaskWritebackRules {

// "Owner: " and the owner, or "Unassigned" without one, for an empty one or the placeholder.
QString ownerLine(const std::optional<QString> &owner);
// The tracker's answer as the row shows it: trimmed, "Created." when empty, else cut to 160
// characters.
QString answerStatus(const QString &answer);
QString noTrackerText();
QString unconfirmedText();
// The next state of a row from one request's outcome (the answer, or the error's text) under
// the lease it ran with: an outcome that arrives after that connection stopped being current is
// not trusted either way. A request begun on a dropped tracker has no lease of its own: the
// manager connects it and binds the write to that connection.
TaskFileState publication(const std::optional<QString> &answer, const QString &failure,
    const std::optional<MCPConnectionLease> &lease, const MCPConnectionManager &manager);

} // namespace TaskWritebackRules

// The write-back sheet's tasks, trackers and per-task filing state. Each task is filed only by
// its own press; the requests run in a scope that outlives the sheet and write back through a
// guarded pointer, so a request still running when the sheet closes completes in the tracker
// and its answer is dropped with the sheet.
class TaskWritebackFacade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskWritebackFacade)

public:
    struct Target
    {
        QString id;
        QString name;
        bool operator==(const Target &) const = default;
    };

    TaskWritebackFacade(MCPConnectionManager *manager, TaskScope &requests, QList<TasksArtifact::Item> tasks,
        QObject *parent = nullptr);
    ~TaskWritebackFacade() override;

    const QList<TasksArtifact::Item> &tasks() const { return m_tasks; }
    const QList<Target> &targets() const { return m_targets; }
    const std::optional<QString> &selectedServerID() const { return m_selected; }
    void setSelectedServerID(const QString &serverID);
    // A missing entry is idle.
    TaskFileState state(int index) const { return m_states.value(index); }
    bool canFile() const { return !m_targets.isEmpty(); }

    // Asks the manager for the trackers once the sheet shows; a selection already made stays.
    void findTargets();
    // Files the task at `index` in the selected tracker under a connection lease taken now.
    void file(int index);

Q_SIGNALS:
    void targetsChanged();
    void stateChanged(int index);

private:
    void setState(int index, TaskFileState state);

    QPointer<MCPConnectionManager> m_manager;
    TaskScope &m_requests;
    QList<TasksArtifact::Item> m_tasks;
    QList<Target> m_targets;
    std::optional<QString> m_selected;
    QHash<int, TaskFileState> m_states;
};

} // namespace velmora
