/*
 * Keeps a meeting listing together with the connection lease and manager identity that vouch for
 * it. Adopting a listing sets all three, and dropping it clears all three. Only invalidation
 * advances the revision, which is how a load already under way can tell that it was overtaken.
 */
#include "MeetingPicker.h"

#include "MCP/MCPConnectionManager.h"

namespace velmora::appstate {

MeetingPicker::MeetingPicker(MeetingPickerContext context)
    : m_context(context)
{ }

MeetingPicker::~MeetingPicker() = default;

void MeetingPicker::invalidate()
{
    ++m_revision;
    publish(m_meetings, QList<Meeting>());
    m_connectionLease.reset();
    m_managerID.reset();
    publish(m_busy, false);
    publish(m_error, std::nullopt);
}

bool MeetingPicker::listingHolds(const MCPConnectionManager *manager) const
{
    // A missing lease, manager or recorded identity counts as not holding, so a manager that has
    // been destroyed fails here too.
    return m_connectionLease && manager && m_managerID && *m_managerID == manager->objectIdentity()
        && manager->isCurrent(*m_connectionLease, true, true);
}

void MeetingPicker::invalidateIfStale()
{
    // A listing still out holds nothing yet: it started from an invalidated picker.
    const bool listing = m_busy.value() && !m_connectionLease && m_meetings.value().isEmpty();
    // An idle picker with no listing passes neither test, so it is invalidated again and its
    // revision still advances.
    if (listing || listingHolds(m_context.connectionManager.data()))
        return;
    invalidate();
}

void MeetingPicker::setBusy(bool busy)
{
    publish(m_busy, busy);
}

void MeetingPicker::setError(std::optional<QString> error)
{
    publish(m_error, std::move(error));
}

void MeetingPicker::adoptListing(ObjectIdentity manager, MCPConnectionLease lease, QList<Meeting> meetings)
{
    m_managerID = manager;
    m_connectionLease = std::move(lease);
    publish(m_meetings, std::move(meetings));
}

void MeetingPicker::dropListing()
{
    publish(m_meetings, QList<Meeting>());
    m_connectionLease.reset();
    m_managerID.reset();
}

void MeetingPicker::clearMeetings()
{
    publish(m_meetings, QList<Meeting>());
    publish(m_error, std::nullopt);
}

} // namespace velmora::appstate
