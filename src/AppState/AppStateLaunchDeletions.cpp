// Launch-time completion of saved-call deletions the deletion journal confirmed but that did not
// reach the disk (the app quit or crashed in between).

#include "AppState.h"

#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The pointer form of dynamic_cast yields null for a foreign exception instead of throwing, and
// the text then comes from what().
QString describe(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const Error *>(&error))
        return known->userMessage();
    return QString::fromUtf8(error.what());
}

QList<QUuid> sortedPendingLocalIDs(const QString &owner, const UserDefaults &defaults)
{
    const auto read = MeetingDeletionOutbox::readState(owner, defaults);
    QList<QUuid> ids(read.state.pendingLocalSessionIDs.begin(), read.state.pendingLocalSessionIDs.end());
    // Ordered by the same uppercase text that the problem messages show, so the same pending ids
    // are worked through and reported in the same order.
    std::sort(ids.begin(), ids.end(), [](const QUuid &a, const QUuid &b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    });
    return ids;
}

} // namespace

// Works through the journal owner by owner and id by id. A failure is noted and the loop goes on,
// so one bad call does not hold up the others. The result combines the ids still in the journal
// afterwards with one message listing the problems.
AppState::PendingLocalDeletions AppState::reconcilePendingLocalDeletions(
    const SessionStore &sessionStore, const UserDefaults &defaults)
{
    QStringList problems;
    for (const QString &owner : MeetingDeletionOutbox::ownersWithPendingLocalDeletions(defaults)) {
        for (const QUuid &id : sortedPendingLocalIDs(owner, defaults)) {
            const QString name = id.toString(QUuid::WithoutBraces).toUpper();
            try {
                const auto inspection = sessionStore.inspectForDeletion(id, owner);
                if (inspection == SessionStore::DeletionInspection::notOwned) {
                    problems.append(name + u": ownership could not be verified"_s);
                    continue;
                }
                // Any inspection result other than notOwned and owned skips the delete but still
                // goes on to complete the journal entry.
                if (inspection == SessionStore::DeletionInspection::owned)
                    sessionStore.deleteVerified(id, owner);
            } catch (const std::exception &error) {
                problems.append(name + u": "_s + describe(error));
                continue;
            }
            // Comes after the delete on purpose: if the app stops between the two, the id is still
            // in the journal and the next run takes it up again. The reverse order could forget a
            // call whose file remains.
            if (!MeetingDeletionOutbox::completeLocalDeletion(id, owner, defaults))
                problems.append(name + u": journal update failed"_s);
        }
    }
    PendingLocalDeletions result;
    // Read afresh from the journal, not gathered from the failures above, so the ids reflect what
    // it holds now.
    for (const QString &owner : MeetingDeletionOutbox::ownersWithPendingLocalDeletions(defaults))
        for (const QUuid &id : MeetingDeletionOutbox::readState(owner, defaults).state.pendingLocalSessionIDs)
            result.pendingIDs.insert(id);
    if (!problems.isEmpty())
        result.message = u"Some confirmed saved-call deletions are still pending: "_s + problems.join(u"; "_s);
    return result;
}

} // namespace velmora
