#pragma once

#include "AppState/StoreArea.h"

#include <QSet>
#include <QString>

#include <functional>

namespace velmora::appstate {

// What dismissing a calendar meeting reaches of the rest of the store.
struct MeetingDismissalsContext
{
    // The ids of the upcoming meetings the user set aside (the store's calendar field).
    StoreProperty<QSet<QString>> &dismissedMeetingIDs;
    // Writes the dismissed ids to the settings, so they survive a restart; may be empty.
    std::function<void()> persist;
    // Drops the calendar context synced into the call from that meeting; may be empty.
    std::function<void(const QString &meetingID)> evictCalendarSync;
};

// The home screen's "Not this one" and its undo over today's calendar meetings. No tasks: every
// step runs at once on the main thread.
class MeetingDismissals final : public StoreArea
{
public:
    explicit MeetingDismissals(MeetingDismissalsContext context)
        : m_context(std::move(context))
    { }

    // Sets the meeting aside, keeps the choice and evicts what its calendar sync brought into the
    // call. A meeting without an id cannot be dismissed: nothing happens.
    void dismiss(const QString &meetingID);
    // Brings a dismissed meeting back; context evicted on dismissal stays gone.
    void restore(const QString &meetingID);

private:
    MeetingDismissalsContext m_context;
};

} // namespace velmora::appstate
