#pragma once

#include "AI/TranscriptPolishService.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Clock;
class Sleeper;
class TranscriptEntry;

namespace appstate {

class StoreTestSeam;

// The call a polish batch is sent for: a result lands only while all of it still holds.
struct LivePolishOwner
{
    QUuid sessionID;
    // The history owner the call is filed under.
    QString ownerID;
    AccountOperationContext account;
};

// What the live polish needs of the rest of the store.
struct LivePolishContext
{
    // Rewrites one batch of lines (by id); empty in a store built without one, where lines wait
    // unpolished.
    std::function<QCoro::Task<QHash<QUuid, QString>>(TaskContext, QList<TranscriptPolishLine>)> polisher;
    // What a waiting line's age is measured against, and what its timer sleeps on.
    Clock &clock;
    Sleeper &sleeper;
    // Whether admitted lines are polished now: the setting is on and the call records.
    std::function<bool()> accepting;
    // The call a batch would be sent for now; none when the call is not filed under the history
    // owner of the moment or the account context cannot be taken.
    std::function<std::optional<LivePolishOwner>()> currentOwner;
    // Whether a batch sent for `owner` still belongs: the same call, owner and account.
    std::function<bool(const LivePolishOwner &owner)> stillOwns;
    // The ids of the lines in the transcript now.
    std::function<QSet<QUuid>()> transcriptLineIDs;
};

// The live polish of admitted transcript lines: the rewrites by line id (published; the lines
// themselves never change), the lines waiting for a batch and since when, the one batch out and
// its timer, the generation a batch's result must still carry, and whether a refusal suspended
// polish for the rest of the recording. A batch goes when more than five lines wait or the oldest
// has waited 20 s; only one is out at a time.
class LivePolish final : public StoreArea
{
public:
    explicit LivePolish(LivePolishContext context);
    ~LivePolish();

    const StoreProperty<QHash<QUuid, QString>> &polished() const { return m_polished; }
    qsizetype pendingCount() const { return m_pending.size(); }
    bool inFlight() const { return m_inFlight; }
    bool suspended() const { return m_suspended; }
    const QUuid &generation() const { return m_generation; }
    const std::optional<TaskHandle<void>> &timer() const { return m_timer; }

    // Queues an admitted line while polish accepts lines and is not suspended; sends a batch when
    // one is due, else makes sure a timer will.
    void enqueue(const TranscriptEntry &entry);
    void flushIfDue();
    // Ends all polish work: a fresh generation, no batch, timer, queue or suspension.
    void invalidate();
    // Ends all polish work and shows `polished` (a saved call's rewrites) in place of the call's.
    void restore(const QHash<QUuid, QString> &polished);
    void clear() { restore({}); }
    // The line's text changed under its rewrite, which no longer fits: the rewrite goes.
    void dropRewrite(const QUuid &lineID);

    // Cancels the timer and the batch and waits for them to unwind; the store calls it before it
    // goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    void send(QList<TranscriptPolishLine> batch, LivePolishOwner owner);
    void apply(const QUuid &generation, const LivePolishOwner &owner, const QSet<QUuid> &askedFor,
        QHash<QUuid, QString> rewrites, bool suspends, const QString &errorDescription);

    LivePolishContext m_context;
    StoreProperty<QHash<QUuid, QString>> m_polished;
    QList<TranscriptPolishLine> m_pending;
    std::optional<QDateTime> m_oldestPendingAt;
    std::optional<TaskHandle<void>> m_timer;
    std::optional<TaskHandle<void>> m_batch;
    bool m_inFlight = false;
    QUuid m_generation;
    bool m_suspended = false;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
