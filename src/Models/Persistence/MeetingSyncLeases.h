#pragma once

#include <QString>
#include <QtGlobal>

namespace velmora {

namespace MeetingSync {

// The account a meeting upload runs for: its owner id and the account session's lifecycle revision.
struct AccountLease
{
    QString ownerID;
    quint64 lifecycleRevision = 0;

    bool operator==(const AccountLease &) const = default;
};

} // namespace MeetingSync

namespace MeetingDeletionOutbox {

// One flush of the meeting-deletion outbox for an owner, under the account lease it started with.
struct FlushRequest
{
    QString ownerID;
    MeetingSync::AccountLease accountLease;

    bool operator==(const FlushRequest &) const = default;
};

} // namespace MeetingDeletionOutbox

} // namespace velmora
