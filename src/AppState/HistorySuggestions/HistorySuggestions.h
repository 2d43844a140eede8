#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Context/LiveHistoryContextService.h"
#include "Context/LiveHistorySuggestions.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QProperty>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class Clock;
class SerialExecutor;
class TranscriptLines;

namespace appstate {

class AccountScope;
class SavedCalls;

// What the suggestions are made of and where they are published: the live call's framing and
// transcript, the saved calls it may take as context, and what moves the account they are listed
// for.
struct HistorySuggestionsContext
{
    Clock &clock;
    StoreProperty<QList<LiveHistoryContextService::Suggestion>> &suggestions;
    const StoreProperty<QString> &meetingTitle;
    const StoreProperty<QString> &callGoal;
    const TranscriptLines &transcript;
    SavedCalls &savedCalls;
    const StoreProperty<RecordingStatus> &status;
    // The account: a change of any of these can change the history owner.
    const StoreProperty<bool> &accountConnected;
    const StoreProperty<int> &sessionEpoch;
    const StoreProperty<quint64> &accountDataOwnerRevision;
    // What a pass captures when it starts and checks after every wait.
    const AccountScope &accountScope;
    const QUuid &callID;
    // Awaited after each read of saved calls, before its words are used; empty in the app.
    std::function<QCoro::Task<void>(QString)> readBeforeUse;
};

// The saved calls proposed as context for the live call. Recomputed whenever the call's title,
// goal or transcript, the saved calls or the account change, changes of one turn coalescing into
// one run and changes during a run into one more; empty unless a call is live under the current
// history owner. The saved calls' transcript tails are read off the main thread once per version
// of each call, and the ranking runs off it too. A pass whose account or live call moved while it
// waited publishes nothing and starts over.
class HistorySuggestions final : public StoreArea
{
public:
    explicit HistorySuggestions(HistorySuggestionsContext context);
    ~HistorySuggestions();

    // Follows what the suggestions are made of from now on, and computes them once.
    void installObservers();
    void closeTasks();
    // No recomputation is due or running: the published suggestions are current.
    bool isSettled() const { return !m_running; }

private:
    void schedule();
    QCoro::Task<void> recompute(TaskContext context);
    const std::shared_ptr<SerialExecutor> &executor();

    // A saved call's words, for the version of it they were read from.
    struct Known
    {
        QDateTime savedAt;
        qsizetype lineCount = 0;
        LiveHistorySuggestions::Candidate candidate;
    };

    HistorySuggestionsContext m_context;
    std::vector<QPropertyNotifier> m_watches;
    std::shared_ptr<void> m_transcriptListener;
    // Every eligible saved call read so far, by id.
    QHash<QUuid, Known> m_known;
    bool m_running = false;
    bool m_dirty = false;
    std::shared_ptr<SerialExecutor> m_executor;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
