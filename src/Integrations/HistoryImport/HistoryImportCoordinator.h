#pragma once

#include "Integrations/HistoryImport/Connectors/HistoryImportConnector.h"
#include "Integrations/HistoryImport/HistoryImportPlanner.h"
#include "Models/HistoryImport/HistoryImportSessionBuilder.h"
#include "Models/Integrations/HistoryImport/HistoryImportSource.h"
#include "Models/Persistence/HistoryImportBatch.h"
#include "Persistence/ImportBatchStore.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ChatArchiveStore;
class Clock;
class KeychainStore;
class SessionStore;

// The import wizard's state machine for one opening of the sheet, bound to the history owner it
// was made for: the chosen source, the queued files or the key, the plan and what each of its
// meetings would do, the selection, the running import and its outcome. Lives on the main thread;
// the planner, the keyring, the network and the import's writes run off it. changed() follows
// every published change.
class HistoryImportCoordinator final : public QObject
{
    Q_OBJECT

public:
    // What one run did; the batch records it for the undo.
    struct Outcome
    {
        HistoryImportBatch batch;
        int created = 0;
        int merged = 0;
        int chats = 0;
        int skipped = 0;
        int failed = 0;
        bool cancelled = false;

        bool operator==(const Outcome &) const = default;
    };

    struct Progress
    {
        int done = 0;
        int total = 0;
        QString currentTitle;

        bool operator==(const Progress &) const = default;
    };

    enum class Step { source, files, review, importing, done };

    // What a coordinator reads and writes. Without the stores it can choose and queue, but plans,
    // imports and undoes nothing.
    struct Dependencies
    {
        QString ownerID;
        std::shared_ptr<const SessionStore> sessions;
        std::shared_ptr<const ImportBatchStore> batches;
        std::shared_ptr<const ChatArchiveStore> chats;
        std::shared_ptr<KeychainStore> keychain;
        HistoryImportHTTP::Sender httpSender;
        // The owner's saved calls as listed now; enough to tell what a meeting matches.
        std::function<QList<SavedSession>()> existingSessions;
        // Undoes a batch as the store does, keeping the calls deleted since; the batch store's
        // own undo when not given.
        std::function<ImportBatchStore::UndoResult(const HistoryImportBatch &batch, const QDateTime &now)> undo;
        std::function<void(const Outcome &outcome)> onFinished;
        // What the import time, finishing time and undo time are read from; the system's when null.
        const Clock *clock = nullptr;
        // The planner's caps; the import's defaults.
        HistoryImportPlanner::Limits limits {};
        // Starts an import run where it may outlive the sheet (the store's, whose closing waits for
        // it); none when that owner is gone. The coordinator's own tasks when not given.
        using RunBody = std::function<QCoro::Task<void>(TaskContext)>;
        std::function<std::optional<TaskHandle<void>>(RunBody)> spawnRun;
    };

    explicit HistoryImportCoordinator(QString ownerID, QObject *parent = nullptr);
    explicit HistoryImportCoordinator(Dependencies dependencies, QObject *parent = nullptr);
    // A running plan or fetch is cancelled; a running import is cancelled and still ends: the
    // meeting being written is finished, the batch recorded and the outcome reported, without
    // this coordinator.
    ~HistoryImportCoordinator() override;

    // Every call it builds is filed under this owner, whoever is signed in when the import ends.
    const QString &ownerID() const { return m_deps.ownerID; }
    Step step() const { return m_step; }
    const std::optional<HistoryImportSource> &source() const { return m_source; }
    // The queued files, in the order they were added.
    const QList<QUrl> &urls() const { return m_urls; }
    const std::optional<HistoryImportPlanner::Plan> &plan() const { return m_plan; }
    const QHash<QUuid, HistoryImportDisposition> &dispositions() const { return m_dispositions; }
    const QSet<QUuid> &selectedCandidateIDs() const { return m_selectedCandidateIDs; }
    // The candidates whose merge takes their lines instead of the saved call's recorded ones (the
    // batch keeps those for its undo).
    const QSet<QUuid> &replacingCandidateIDs() const { return m_replacingCandidateIDs; }
    const QSet<QString> &selectedConversationIDs() const { return m_selectedConversationIDs; }
    bool isPlanning() const { return m_isPlanning; }
    const QString &apiKey() const { return m_apiKey; }
    int fetchedCount() const { return m_fetchedCount; }
    bool rememberKey() const { return m_rememberKey; }
    const Progress &progress() const { return m_progress; }
    const std::optional<Outcome> &outcome() const { return m_outcome; }
    const std::optional<QString> &error() const { return m_error; }
    // True while the remembered key of the chosen source is still being read from the keyring.
    bool isLoadingKey() const { return m_loadingKey; }

    // The plan's candidates and conversations, in plan order, that are selected.
    QList<HistoryImportCandidate> selectedCandidates() const;
    QList<AIDialogImport::Conversation> selectedConversations() const;

    void setAPIKey(const QString &key);
    void setRememberKey(bool remember);
    void setCandidateSelected(const QUuid &id, bool selected);
    void setConversationSelected(const QString &id, bool selected);
    // The review's select buttons: every meeting selected becomes none, else all; any conversation
    // selected becomes none, else all of them, those without a row included.
    void selectAllCandidatesOrNone();
    void selectAllConversationsOrNone();

    // Selects the source and moves to its files step; an API-key source's remembered key is read
    // from the keyring off the main thread and fills the key unless the user typed one meanwhile.
    void choose(const HistoryImportSource &source);
    // A source is chosen and has files queued, or, for an API-key source, a key that is not blank.
    bool canBuildPlan() const;
    // Plans the queued files on the planner's worker; only the newest plan is published.
    void buildPlan();
    // Fetches the API-key source's meetings with the trimmed key, remembered or forgotten first.
    void fetchFromAPI();
    // Imports the selection of the review step, one meeting at a time, each built and written on
    // the import's worker; the main thread only follows the progress.
    void start(const QDateTime &now);
    void cancel();
    // Undoes the finished run; true when something was deleted, restored or removed.
    bool undo();
    void reset();
    // Back to the sources, with nothing queued.
    void backToSources();
    // Queues each of `urls` that is not queued already (as a standardized file URL), in the order
    // given, and clears the error. The given URLs are compared with those queued before the call
    // only, so one given twice is queued twice.
    void add(const QList<QUrl> &urls);
    void remove(const QUrl &url);

    // "." and ".." resolved; two URLs name the same file when these are equal.
    static QUrl standardized(const QUrl &url);

Q_SIGNALS:
    void changed();

private:
    // The gallery's staged steps.
    friend class HistoryImportSample;

    struct Run;

    void finishPlan(const HistoryImportPlanner::Plan &plan);
    // Never touches the coordinator but through `self`, checked after every suspension.
    static QCoro::Task<void> importRun(
        TaskContext context, std::shared_ptr<Run> run, QPointer<HistoryImportCoordinator> self);
    QDateTime now() const;
    void cancelPlanning();

    Dependencies m_deps;
    Step m_step = Step::source;
    std::optional<HistoryImportSource> m_source;
    QList<QUrl> m_urls;
    std::optional<HistoryImportPlanner::Plan> m_plan;
    QHash<QUuid, HistoryImportDisposition> m_dispositions;
    QSet<QUuid> m_selectedCandidateIDs;
    QSet<QUuid> m_replacingCandidateIDs;
    QSet<QString> m_selectedConversationIDs;
    bool m_isPlanning = false;
    QString m_apiKey;
    int m_fetchedCount = 0;
    bool m_rememberKey = true;
    Progress m_progress;
    std::optional<Outcome> m_outcome;
    std::optional<QString> m_error;
    bool m_loadingKey = false;
    quint64 m_keyGeneration = 0;

    std::optional<TaskHandle<void>> m_planTask;
    std::optional<TaskHandle<void>> m_applyTask;
    std::optional<TaskHandle<void>> m_keyTask;
    // Last, so that its close() still sees every member while the tasks unwind.
    TaskScope m_tasks;
};

} // namespace velmora
