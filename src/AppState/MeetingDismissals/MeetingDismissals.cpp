/*
 * Each change edits a copy of the dismissed set, publishes it and only then persists, so the
 * callback finds the new set in place.
 */
#include "MeetingDismissals.h"

namespace velmora::appstate {

void MeetingDismissals::dismiss(const QString &meetingID)
{
    if (meetingID.isEmpty())
        return;
    QSet<QString> dismissed = m_context.dismissedMeetingIDs.value();
    dismissed.insert(meetingID);
    publish(m_context.dismissedMeetingIDs, dismissed);
    if (m_context.persist)
        m_context.persist();
    if (m_context.evictCalendarSync)
        m_context.evictCalendarSync(meetingID);
}

void MeetingDismissals::restore(const QString &meetingID)
{
    QSet<QString> dismissed = m_context.dismissedMeetingIDs.value();
    // An id that was not dismissed publishes and writes nothing.
    if (!dismissed.remove(meetingID))
        return;
    publish(m_context.dismissedMeetingIDs, dismissed);
    if (m_context.persist)
        m_context.persist();
}

} // namespace velmora::appstate
