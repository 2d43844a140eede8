#pragma once

#include "Models/Persistence/ChatArchiveEntry.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ChatArchiveStore;
class SerialExecutor;
class Sleeper;
class TaskScope;
class AnyTaskHandle;

// The archive picker's search: one run per query, the newest replacing the one before. A typed
// query waits 0.2 seconds first (a keystroke meanwhile starts over); an empty one is searched at
// once. The search runs on a worker of its own and lands only while its run is still the current
// one, so a slow search for an older query never overwrites a newer result.
class ChatArchiveSearch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatArchiveSearch)
    Q_PROPERTY(QList<velmora::ChatArchiveSummary> rows READ rows NOTIFY rowsChanged BINDABLE bindableRows)

public:
    static constexpr int limit = 50;

    // `ownerID` is read on the main thread as each run starts.
    ChatArchiveSearch(std::shared_ptr<const ChatArchiveStore> archive, std::function<QString()> ownerID,
        Sleeper &sleeper, QObject *parent = nullptr);
    ~ChatArchiveSearch() override;

    QList<ChatArchiveSummary> rows() const { return m_rows.value(); }
    QBindable<QList<ChatArchiveSummary>> bindableRows() const { return &m_rows; }
    const QString &query() const { return m_query; }
    // Runs that published their rows so far.
    int finishedRuns() const { return m_finishedRuns; }

    // The sheet appeared, or the query changed: the running search is cancelled and a new one
    // starts for `query` as typed.
    void search(const QString &query);
    // The sheet closed: the running search ends; the rows stay.
    void stop();

Q_SIGNALS:
    void rowsChanged();
    void runFinished();

private:
    std::shared_ptr<const ChatArchiveStore> m_archive;
    std::function<QString()> m_ownerID;
    Sleeper &m_sleeper;
    std::shared_ptr<SerialExecutor> m_worker;
    QString m_query;
    quint64 m_generation = 0;
    int m_finishedRuns = 0;
    std::unique_ptr<AnyTaskHandle> m_run;
    Q_OBJECT_BINDABLE_PROPERTY(ChatArchiveSearch, QList<ChatArchiveSummary>, m_rows, &ChatArchiveSearch::rowsChanged)
    // Last: closed before anything its tasks use goes.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
