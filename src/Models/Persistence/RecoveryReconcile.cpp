/*
 * Sorts recovery copies into those to write to the saved-call store and those to remove, without
 * touching either store. A copy that lands in neither list is simply left waiting. The checks run
 * from deletion over ownership to age, and their order decides the outcome.
 */
#include "Models/Persistence/RecoveryReconcile.h"

namespace velmora::RecoveryReconcile {

bool isNewer(const SavedSession &copy, const SavedCall &saved)
{
    if (copy.savedAt != saved.savedAt)
        return copy.savedAt > saved.savedAt;
    return copy.entries.size() > saved.lineCount;
}

SavedCall SavedCall::of(const SavedSession &session)
{
    return SavedCall { session.savedAt, session.entries.size(), session.ownerAccountID };
}

Plan plan(const QList<SavedSession> &recovered, const QHash<QUuid, SavedCall> &saved, const QString &owner,
    const QSet<QUuid> &deletedIDs)
{
    Plan result;
    for (const SavedSession &copy : recovered) {
        // Comes before the ownership check, so the copy of a deleted call goes even when it was
        // recorded for someone else.
        if (deletedIDs.contains(copy.id)) {
            result.discard.append(copy.id);
            continue;
        }
        // Recorded for someone else: it waits until that owner is current.
        const bool intendedForOther
            = copy.ownerAccountID && !copy.ownerAccountID->trimmed().isEmpty() && *copy.ownerAccountID != owner;
        if (intendedForOther)
            continue;
        const auto existing = saved.constFind(copy.id);
        // A tie in date and line count is not newer, so a copy identical to the saved call is
        // discarded.
        if (existing != saved.cend() && !isNewer(copy, *existing)) {
            result.discard.append(copy.id);
            continue;
        }
        // A newer copy never moves a call out of another owner's history.
        if (owner.isEmpty() || (existing != saved.cend() && existing->ownerAccountID != owner))
            continue;
        SavedSession promoted = copy;
        promoted.ownerAccountID = owner;
        result.promote.append(promoted);
    }
    return result;
}

} // namespace velmora::RecoveryReconcile
