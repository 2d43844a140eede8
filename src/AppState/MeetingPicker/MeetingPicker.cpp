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

void MeetingPicker::invalidateIfStale()
{
    const MCPConnectionManager *manager = m_context.connectionManager.data();
    if (m_connectionLease && manager && m_managerID && *m_managerID == manager->objectIdentity()
        && manager->isCurrent(*m_connectionLease, true, true))
        return;
    invalidate();
}

void MeetingPicker::clearMeetings()
{
    publish(m_meetings, QList<Meeting>());
    publish(m_error, std::nullopt);
}

} // namespace velmora::appstate
