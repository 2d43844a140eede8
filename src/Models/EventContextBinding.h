#pragma once

#include "Models/UpcomingMeeting.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// A preparation saved for one calendar meeting: the context set made for it, and whether the set
// applies by itself when the meeting's call comes up.
struct EventContextBinding
{
    QUuid id;
    QString eventID; // the meeting's id
    QString eventTitle;
    QDateTime start; // the meeting's start when the context was prepared
    QUuid contextSetID;
    bool autoApply = false;
    QDateTime preparedAt;

    bool operator==(const EventContextBinding &) const = default;
};

namespace EventPrepMatcher {

// What the home screen offers of prepared context: a binding whose meeting is starting or under
// way (ready), whose meeting moved (staleMoved) or left the calendar (staleMissing); or nothing.
struct Offer
{
    enum class Kind { ready, staleMoved, staleMissing, none };
    Kind kind = Kind::none;
    std::optional<EventContextBinding> binding; // set unless kind is none

    bool operator==(const Offer &) const = default;
};

// The one offer of this moment: the first meeting in its window that has a binding (by event id,
// else by an unambiguous title), moved when found by id with a start more than 30 minutes off;
// else the first binding whose event left `meetings` and whose start passed within a day.
Offer offer(const QList<UpcomingMeeting> &meetings, const QList<EventContextBinding> &bindings, const QDateTime &now);
// The binding of `meeting`: by event id, else by title when no other meeting of that day in
// `liveSameDay` carries the same title and the candidates come down to one.
std::optional<EventContextBinding> match(const UpcomingMeeting &meeting, const QList<EventContextBinding> &bindings,
    const QList<UpcomingMeeting> &liveSameDay);
// Starts within the next 30 minutes, or is under way (which needs an end).
bool inWindow(const UpcomingMeeting &meeting, const QDateTime &now);
bool sameEventTitle(const QString &first, const QString &second);

} // namespace EventPrepMatcher

} // namespace velmora
