#pragma once

#include "Models/Persistence/SavedSession.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

// What to do at launch with the recovery copies of calls that could not be filed under their
// owner when they were saved. Pure: the caller reads and writes the two stores.
namespace velmora::RecoveryReconcile {

// What the plan needs of a call already in the saved-call store.
struct SavedCall
{
    QDateTime savedAt;
    qsizetype lineCount = 0;
    std::optional<QString> ownerAccountID;

    static SavedCall of(const SavedSession &session);
};

// A copy is newer than a saved version of its call when it was saved later, or as late with more
// lines.
bool isNewer(const SavedSession &copy, const SavedCall &saved);

struct Plan
{
    // Copies to write into the saved-call store, each carrying the owner; a copy may replace an
    // older saved version of its call.
    QList<SavedSession> promote;
    // Ids whose recovery copy is redundant (or of a deleted call) and is removed.
    QList<QUuid> discard;

    bool operator==(const Plan &) const = default;
};

// A copy may name the owner it was recorded for; it is then filed only under that owner and
// waits in the recovery store while another one is current. A copy of a call that was deleted,
// or whose deletion is still pending, is discarded. A copy whose id is already saved replaces the
// saved call under the same owner when it is newer (later savedAt, or as recent with more
// lines), and is discarded when it is not. Order of the copies is kept in both lists.
Plan plan(const QList<SavedSession> &recovered, const QHash<QUuid, SavedCall> &saved, const QString &owner,
    const QSet<QUuid> &deletedIDs = {});

} // namespace velmora::RecoveryReconcile
