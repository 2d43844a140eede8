#pragma once

#include "Integrations/MeetingSync.h"
#include "Models/Persistence/MeetingSyncLeases.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace velmora {

class Sleeper;

// Sending what the deletion outbox holds for an account to the backend: one DELETE per queued
// meeting, then one per queued purge of all the account's meetings, each confirmed deletion
// recorded in the ledger at once. Only for the account the request was captured for.
//
// A meeting the backend answers 2xx, 404 or 410 for is deleted; any other answer skips just that
// item, except a refused token (401), which ends the stage as a transport failure does. Refusals
// are logged with their status and body size, never the body.
namespace MeetingDeletionOutbox {

struct FlushResult
{
    QString ownerID;
    int deletedMeetings = 0; // confirmed (or found gone) and recorded by this flush
    bool accountPurged = false; // a purge was confirmed and recorded by this flush
    int pendingMeetings = 0; // left when it ended
    bool accountPurgePending = false; // a purge left, or the ledger unreadable

    bool isComplete() const { return pendingMeetings == 0 && !accountPurgePending; }
    friend bool operator==(const FlushResult &, const FlushResult &) = default;
};

// The owner's outbox as a result with nothing done.
FlushResult result(const QString &ownerID, UserDefaults defaults);
// The request's owner is its lease's, the task runs on, and the lease's account is still the
// signed-in one with the same lifecycle revision.
bool requestIsCurrent(const FlushRequest &request, const TaskContext &context);

// One pass over the owner's outbox.
QCoro::Task<FlushResult> flush(
    TaskContext context, FlushRequest request, MeetingSync::Backend backend, UserDefaults defaults);

using FlushProvider = std::function<QCoro::Task<FlushResult>(TaskContext, FlushRequest)>;
// Flushes until a result is complete, waiting the n-th delay before the n-th retry (the last
// delay repeats; 30 s with none), while the request is current and `shouldContinue` holds.
QCoro::Task<FlushResult> retryUntilComplete(TaskContext context, FlushRequest request,
    QList<std::chrono::milliseconds> retryDelays, std::function<bool()> shouldContinue, FlushProvider flushProvider,
    Sleeper &sleeper, UserDefaults defaults);

} // namespace MeetingDeletionOutbox

} // namespace velmora
