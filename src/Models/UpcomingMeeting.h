#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One calendar meeting, whichever suite it came from. Identity in lists is `id` alone;
// equality compares every field (attendees in order). Treated as constant: a change builds a
// new value. Not coded.
struct UpcomingMeeting
{
    QString id; // the event's id in its suite
    QString title;
    QDateTime start;
    std::optional<QDateTime> end;
    QStringList attendees; // e-mail addresses, in the order the reader collected them

    bool operator==(const UpcomingMeeting &) const = default;
};

} // namespace velmora
